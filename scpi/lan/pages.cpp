// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/pages.h"

#include <charconv>
#include <cstdio>

namespace lan {

namespace {

// Readings, setpoints and protection levels come as whole numbers of hundredths: 1205 stands for
// 12.05 V or A.
constexpr int kHundredths = 100;
constexpr char kIdentificationNamespace[] = "http://www.lxistandard.org/InstrumentIdentification/1.0";
constexpr char kLxiVersion[] = "1.5";

// "12.34" from hundredths: no double, no locale.
std::string hundredths(std::uint32_t v)
{
    std::string out = std::to_string(v / kHundredths) + '.';
    // The two digits are added one by one so that a leading zero is kept: 1205 gives 12, then 0
    // and 5, so "12.05"; 7 gives "0.07".
    const unsigned frac = v % kHundredths;
    out += char('0' + frac / 10);
    out += char('0' + frac % 10);
    return out;
}

// A double as the shortest text that reads back to it, "." whatever the locale.
std::string number(double v)
{
    // The shortest form of a double takes at most 24 characters, so 32 are enough and the result's
    // error code need not be read. The form may be an exponent when that is shorter: 1700000000
    // becomes "1.7e+09".
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Builds the label set that identifies a channel's series. The name is escaped here, but extra is
// inserted as it comes, so its value must already be escaped and quoted. For a channel CH1 at
// address 1 with an extra of protection="ovp" the result is
// {channel="CH1",address="1",protection="ovp"}.
std::string labels(const ChannelSnapshot& c, std::string_view extra = {})
{
    std::string out = "{channel=\"" + EscapeLabel(c.name) + "\",address=\"" + std::to_string(c.address) + '"';
    if (!extra.empty()) {
        out += ',';
        out += extra;
    }
    return out + '}';
}

// Appends Prometheus text format to a string owned by the caller, which must outlive this object.
// The format wants all lines of one metric in a single group, so call family() once for a name and
// then all its samples before the next family.
class Metrics {
public:
    explicit Metrics(std::string& out) : out_(out) {}
    // Neither name nor help is escaped: pass plain text without line breaks or backslashes.
    void family(std::string_view name, std::string_view type, std::string_view help)
    {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    void sample(std::string_view name, const std::string& labelText, const std::string& value)
    {
        out_ += name;
        out_ += labelText;
        out_ += ' ';
        out_ += value;
        out_ += '\n';
    }

private:
    std::string& out_;
};

// Asks value for each channel's text and skips the channel when it gives nullopt. The HELP and
// TYPE lines wait for the first value, so a metric that no channel can fill is absent altogether
// instead of being a header without samples.
template <typename F>
void perChannel(Metrics& m, const ServerSnapshot& s, std::string_view name, std::string_view type,
                std::string_view help, F value)
{
    bool any = false;
    for (const ChannelSnapshot& c : s.channels) {
        const std::optional<std::string> v = value(c);
        if (!v)
            continue;
        if (!any)
            m.family(name, type, help);
        any = true;
        m.sample(name, labels(c), *v);
    }
}

// The channel must have a reading: the optional is dereferenced unchecked, and ifRead tests it
// before calling. The unary * binds tighter than .*, so the member is picked from the reading
// itself.
std::string reading(const ChannelSnapshot& c, std::uint16_t ChannelSnapshot::Reading::*field)
{
    return hundredths(*c.reading.*field);
}

}   // namespace

// The buckets are cumulative, as a Prometheus histogram wants them: a time counts in each bucket
// whose bound it does not exceed. If the bounds were 0.01, 0.05 and 0.1, a time of 0.03 would
// raise the last two. A time above all bounds raises only count and sum, and shows up in the +Inf
// bucket.
void RoundTrips::observe(double seconds)
{
    for (std::size_t k = 0; k < kBounds.size(); ++k)
        if (seconds <= kBounds[k])
            ++counts[k];
    ++count;
    sum += seconds;
}

// Escapes the three characters that would end or break a quoted label value: backslash, double
// quote and line feed. A line feed becomes the two characters \n, and the continue keeps the raw
// one out.
std::string EscapeLabel(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Both kinds of quote are escaped as well, so the result fits in an attribute value as well as in
// text. The welcome page uses it for HTML, where the numeric form of the apostrophe is also
// understood. Escape a text once only: a second pass would turn &amp; into &amp;amp;.
std::string EscapeXml(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would be
        // negative, count as below 0x20 and become question marks. A carriage return does become
        // one.
        default:
            // Control characters have no place in XML 1.0 text.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')
                out += '?';
            else
                out += c;
        }
    }
    return out;
}

std::string EscapeJson(std::string_view s)
{
    std::string out;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// Writes family by family, not channel by channel, so that each metric's lines stay together.
// Metrics taken from a reading leave out channels that have none yet; the protection, counter and
// histogram families cover each channel regardless.
std::string RenderMetrics(const ServerSnapshot& s)
{
    std::string out;
    Metrics m(out);
    m.family("psu_info", "gauge", "The serving program's version.");
    m.sample("psu_info", "{version=\"" + EscapeLabel(s.version) + "\"}", "1");
    using R = ChannelSnapshot::Reading;
    // Turns a pointer to one of the reading's fields into the function perChannel expects, so the
    // five voltage and current gauges share one rule: no reading, no sample. A channel not yet
    // read is thus missing and not shown as 0 V.
    const auto ifRead = [](std::uint16_t R::*field) {
        return [field](const ChannelSnapshot& c) -> std::optional<std::string> {
            if (!c.reading)
                return std::nullopt;
            return reading(c, field);
        };
    };
    perChannel(m, s, "psu_input_voltage_volts", "gauge", "Input voltage at the last read.", ifRead(&R::inputVoltage));
    perChannel(m, s, "psu_output_voltage_volts", "gauge", "Output voltage at the last read.",
               ifRead(&R::outputVoltage));
    perChannel(m, s, "psu_output_current_amperes", "gauge", "Output current at the last read.",
               ifRead(&R::outputCurrent));
    perChannel(m, s, "psu_voltage_setpoint_volts", "gauge", "Constant-voltage setpoint at the last read.",
               ifRead(&R::voltageSetpoint));
    perChannel(m, s, "psu_current_setpoint_amperes", "gauge", "Constant-current setpoint at the last read.",
               ifRead(&R::currentSetpoint));
    // The same rule for yes-or-no values: pick sees the reading only when there is one.
    const auto flag = [](auto pick) {
        return [pick](const ChannelSnapshot& c) -> std::optional<std::string> {
            if (!c.reading)
                return std::nullopt;
            return std::string(pick(*c.reading) ? "1" : "0");
        };
    };
    perChannel(m, s, "psu_output_on", "gauge", "1 while the output is switched on.",
               flag([](const R& r) { return r.outputOn; }));
    // This gauge and the next both require the output to be on. With it off both are 0, and with
    // it on exactly one of them is 1.
    perChannel(m, s, "psu_constant_current", "gauge",
               "1 while the output is on and the current limit holds the voltage down.",
               flag([](const R& r) { return r.outputOn && r.constantCurrent; }));
    perChannel(m, s, "psu_constant_voltage", "gauge", "1 while the output is on at its voltage setpoint.",
               flag([](const R& r) { return r.outputOn && !r.constantCurrent; }));
    perChannel(m, s, "psu_last_reading_timestamp_seconds", "gauge", "When the last good read was made (Unix time).",
               [](const ChannelSnapshot& c) -> std::optional<std::string> {
                   if (!c.reading)
                       return std::nullopt;
                   // Milliseconds to seconds, keeping the fraction: 1700000000500 becomes
                   // 1700000000.5.
                   return number(double(c.reading->atMs) / 1000.0);
               });
    // Needs no reading, so a module that has not answered yet still has a sample here.
    perChannel(
        m, s, "psu_no_reply", "gauge", "1 while the module's last request failed.",
        [](const ChannelSnapshot& c) -> std::optional<std::string> { return std::string(c.noReply ? "1" : "0"); });

    // These families write their headers unconditionally, so without channels the whole block is
    // skipped.
    if (!s.channels.empty()) {
        m.family("psu_protection_enabled", "gauge", "1 while a software protection is on.");
        for (const ChannelSnapshot& c : s.channels) {
            m.sample("psu_protection_enabled", labels(c, "protection=\"ovp\""), c.overVoltageOn ? "1" : "0");
            m.sample("psu_protection_enabled", labels(c, "protection=\"ocp\""), c.overCurrentOn ? "1" : "0");
        }
        m.family("psu_protection_level", "gauge", "A protection's level, in volts (ovp) or amperes (ocp).");
        for (const ChannelSnapshot& c : s.channels) {
            // Volts and amperes share this family; the protection label tells which unit a sample
            // has.
            m.sample("psu_protection_level", labels(c, "protection=\"ovp\""), hundredths(c.overVoltageLevel));
            m.sample("psu_protection_level", labels(c, "protection=\"ocp\""), hundredths(c.overCurrentLevel));
        }
        m.family("psu_protection_tripped", "gauge", "1 while a protection's trip is latched (until OUTP:PROT:CLE).");
        for (const ChannelSnapshot& c : s.channels) {
            m.sample("psu_protection_tripped", labels(c, "protection=\"ovp\""), c.overVoltageTripped ? "1" : "0");
            m.sample("psu_protection_tripped", labels(c, "protection=\"ocp\""), c.overCurrentTripped ? "1" : "0");
        }
        m.family("psu_protection_trips_total", "counter", "Protection trips since the server started.");
        for (const ChannelSnapshot& c : s.channels) {
            m.sample("psu_protection_trips_total", labels(c, "protection=\"ovp\""), std::to_string(c.overVoltageTrips));
            m.sample("psu_protection_trips_total", labels(c, "protection=\"ocp\""), std::to_string(c.overCurrentTrips));
        }
        m.family("psu_reads_total", "counter", "Read requests the module answered well.");
        for (const ChannelSnapshot& c : s.channels)
            m.sample("psu_reads_total", labels(c), std::to_string(c.reads));
        m.family("psu_request_failures_total", "counter", "Requests to the module that failed, by reason.");
        // One sample for each reason found in the channel's failures. A reason not in there has no
        // series, and with no failures at all only the family's header is written.
        for (const ChannelSnapshot& c : s.channels)
            for (const auto& [reason, n] : c.failures)
                m.sample("psu_request_failures_total", labels(c, "reason=\"" + EscapeLabel(reason) + '"'),
                         std::to_string(n));
        m.family("psu_line_round_trip_seconds", "histogram", "Time from a request's first byte to its reply's check.");
        for (const ChannelSnapshot& c : s.channels) {
            // The counts go out as stored because observe() already made them cumulative; adding
            // them up here would count times twice.
            const RoundTrips& h = c.roundTrips;
            for (std::size_t k = 0; k < RoundTrips::kBounds.size(); ++k)
                m.sample("psu_line_round_trip_seconds_bucket",
                         labels(c, "le=\"" + number(RoundTrips::kBounds[k]) + '"'), std::to_string(h.counts[k]));
            // The +Inf bucket must equal the _count sample, so both come from h.count.
            m.sample("psu_line_round_trip_seconds_bucket", labels(c, "le=\"+Inf\""), std::to_string(h.count));
            m.sample("psu_line_round_trip_seconds_sum", labels(c), number(h.sum));
            m.sample("psu_line_round_trip_seconds_count", labels(c), std::to_string(h.count));
        }
    }
    // From here on the values belong to the server and not to a channel, so they are written even
    // when there are no channels.
    m.family("psu_clients", "gauge", "Clients connected, per transport.");
    for (const auto& [transport, n] : s.clients)
        m.sample("psu_clients", "{transport=\"" + EscapeLabel(transport) + "\"}", std::to_string(n));
    m.family("psu_errors_queued", "gauge", "Entries in the instrument's SCPI error queue.");
    m.sample("psu_errors_queued", "", std::to_string(s.errorsQueued));
    return out;
}

// For a host psu1 and port 5025 this gives TCPIP::psu1::5025::SOCKET. Callers leave it out when
// rawPort is 0.
std::string RawResource(const Identity& id)
{
    return "TCPIP::" + id.address + "::" + std::to_string(id.rawPort) + "::SOCKET";
}

std::string Vxi11Resource(const Identity& id) { return "TCPIP::" + id.address + "::INSTR"; }

namespace {

// Only the text is escaped. The tag name is copied as given, so it must be a valid XML name.
std::string element(std::string_view name, std::string_view text, std::string_view indent = "  ")
{
    return std::string(indent) + '<' + std::string(name) + '>' + EscapeXml(text) + "</" + std::string(name) + ">\n";
}

std::string baseUrl(const Identity& id)
{
    // A colon occurs only in an IPv6 address. A URL needs brackets around such an address, or its
    // colons could not be told from the one before the port.
    const bool v6 = id.address.find(':') != std::string::npos;
    return "http://" + (v6 ? '[' + id.address + ']' : id.address) + ':' + std::to_string(id.httpPort);
}

// The frame shared by the instrument's own document and those of its channels; they differ in
// model, serial number, path and connected. Path must begin with a slash, since it is put right
// behind the port.
std::string document(const Identity& id, std::string_view model, std::string_view serial, std::string_view path,
                     std::string_view connected)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<LXIDevice xmlns=\"";
    x += kIdentificationNamespace;
    x += "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    x += element("Manufacturer", id.manufacturer);
    x += element("Model", model);
    x += element("SerialNumber", serial);
    x += element("FirmwareRevision", id.firmware);
    x += element("ManufacturerDescription", "DC power-supply module, 32 V / 5 A, on Modbus RTU");
    x += element("HomepageURL", baseUrl(id) + '/');
    x += element("DriverURL", baseUrl(id) + '/');
    x += element("UserDescription", id.hostName);
    x += element("IdentificationURL", baseUrl(id) + std::string(path));
    x += "  <Interface xsi:type=\"NetworkInformation\" InterfaceType=\"LXI\" IPType=\"";
    x += id.address.find(':') != std::string::npos ? "IPv6" : "IPv4";
    x += "\" InterfaceName=\"eth0\">\n";
    // One address string for each way in that is enabled, so there may be two, one or none; a
    // rawPort of 0 means no raw socket.
    if (id.vxi11)
        x += element("InstrumentAddressString", Vxi11Resource(id), "    ");
    if (id.rawPort)
        x += element("InstrumentAddressString", RawResource(id), "    ");
    x += element("Hostname", id.hostName, "    ");
    x += element("IPAddress", id.address, "    ");
    x += "  </Interface>\n";
    x += element("LXIVersion", kLxiVersion);
    // Inserted unescaped because it is finished XML, unlike the other arguments, which pass
    // through element(). Empty adds nothing.
    x += connected;
    x += "</LXIDevice>\n";
    return x;
}

}   // namespace

std::string RenderIdentification(const Identity& id, const ServerSnapshot& s)
{
    // The element is written even with no channels, then without entries. Each URI is the path
    // that RenderChannelIdentification gives as its own, so a client can go from this document to
    // a channel's.
    std::string connected = "  <ConnectedDevices>\n";
    for (const ChannelSnapshot& c : s.channels)
        connected += element("DeviceURI", baseUrl(id) + "/lxi/identification/" + c.name, "    ");
    connected += "  </ConnectedDevices>\n";
    return document(id, id.model, id.serialNumber, "/lxi/identification", connected);
}

std::string RenderChannelIdentification(const Identity& id, const ChannelSnapshot& c)
{
    // A channel appears as a device of its own: its name is added to the model, and its address on
    // the line serves as serial number. The empty last argument leaves out ConnectedDevices.
    return document(id, id.model + " " + c.name, std::to_string(c.address), "/lxi/identification/" + c.name, {});
}

// All text from the identity passes through EscapeXml before it enters the page, either here or in
// row; keep this for anything added.
std::string RenderWelcome(const Identity& id, const ServerSnapshot& s)
{
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                    "<title>"
        + EscapeXml(id.model) + " on " + EscapeXml(id.hostName)
        + "</title>"
          "<link rel=\"stylesheet\" href=\"/static/lan.css\"></head><body>\n"
          "<header><h1>"
        + EscapeXml(id.manufacturer + " " + id.model)
        + "</h1></header>\n<main>\n"
          "<table class=\"ident\">\n";
    // Escapes both cells itself, so pass plain text and not markup.
    const auto row = [&h](std::string_view k, std::string_view v) {
        h += "<tr><th>" + EscapeXml(k) + "</th><td>" + EscapeXml(v) + "</td></tr>\n";
    };
    row("Model", id.model);
    row("Manufacturer", id.manufacturer);
    row("Serial number (module addresses)", id.serialNumber);
    row("Firmware version", id.firmware);
    row("Host name", id.hostName);
    row("IP address", id.address);
    // The same conditions as in the identification document, so the two list the same resources.
    if (id.vxi11)
        row("VISA resource (VXI-11)", Vxi11Resource(id));
    if (id.rawPort)
        row("VISA resource (raw socket)", RawResource(id));
    row("Channels", std::to_string(s.channels.size()));
    h += "</table>\n<nav><a href=\"/live\">Live page</a> · <a href=\"/lxi/identification\">Identification</a> · "
         "<a href=\"/metrics\">Metrics</a></nav>\n</main></body></html>\n";
    return h;
}

// Numbers in hundredths go in unquoted, as "vout":12.05, so a script gets them as numbers. A
// channel without a reading keeps its place in the array with "reading":null, so its name and
// protection state can still be shown.
std::string RenderStateJson(const ServerSnapshot& s)
{
    std::string j = "{\"version\":\"" + EscapeJson(s.version) + "\",\"errorsQueued\":" + std::to_string(s.errorsQueued)
        + ",\"channels\":[";
    bool first = true;
    for (const ChannelSnapshot& c : s.channels) {
        // The comma goes before each channel but the first, because JSON allows none after the
        // last.
        if (!first)
            j += ',';
        first = false;
        j += "{\"name\":\"" + EscapeJson(c.name) + "\",\"address\":" + std::to_string(c.address);
        j += ",\"noReply\":";
        // Stands beside the reading and not in its place: after a failed request the last good
        // values can still be there, with "at" telling their age.
        j += c.noReply ? "true" : "false";
        if (c.reading) {
            const auto& r = *c.reading;
            // Here "cc" and "cv" are the current and voltage setpoints; the regulation in effect
            // is in "mode". Mode tests the output first, so it is "off" whatever constantCurrent
            // holds.
            j += ",\"reading\":{\"vin\":" + hundredths(r.inputVoltage) + ",\"vout\":" + hundredths(r.outputVoltage)
                + ",\"iout\":" + hundredths(r.outputCurrent) + ",\"cc\":" + hundredths(r.currentSetpoint) + ",\"cv\":"
                + hundredths(r.voltageSetpoint) + ",\"output\":" + (r.outputOn ? "true" : "false") + ",\"mode\":\""
                + (!r.outputOn             ? "off"
                       : r.constantCurrent ? "CC"
                                           : "CV")
                + "\",\"at\":" + std::to_string(r.atMs) + '}';
        } else {
            j += ",\"reading\":null";
        }
        // The std::string around the first choice is needed, since two plain character pointers
        // cannot be joined with +. The later choices follow a string already built.
        j += ",\"ovp\":{\"on\":" + std::string(c.overVoltageOn ? "true" : "false") + ",\"level\":"
            + hundredths(c.overVoltageLevel) + ",\"tripped\":" + (c.overVoltageTripped ? "true" : "false") + '}';
        j += ",\"ocp\":{\"on\":" + std::string(c.overCurrentOn ? "true" : "false") + ",\"level\":"
            + hundredths(c.overCurrentLevel) + ",\"tripped\":" + (c.overCurrentTripped ? "true" : "false") + '}';
        j += '}';
    }
    return j + "]}";
}

}   // namespace lan
