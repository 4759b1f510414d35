// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/responder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr std::uint8_t kExceptionCode = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;   // 0x02
constexpr std::uint16_t kRegAddress = 0;   // broadcast write here: new slave address
constexpr std::size_t kAddressChangeSize = 8;
constexpr std::size_t kNewAddressAt = 5;   // the low byte of the written value

}   // namespace

Responder::~Responder()
{
    if (mapping_)
        modbus_mapping_free(mapping_);
    // Not modbus_close(): libmodbus never opened anything of ours.
    if (modbus_)
        modbus_free(modbus_);
    for (int fd : replyPipe_)
        if (fd >= 0)
            ::close(fd);
}

bool Responder::start(int baud, std::string& error)
{
    if (::pipe2(replyPipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // libmodbus composes the reply to every request for a served slave. It
    // writes into a pipe, so that the fault mode can still delay, cut or
    // spoil the bytes before they go on the line. The device name is never
    // opened: modbus_set_socket hands it the pipe instead of modbus_connect.
    // The slave address of each reply is the request's own, so one context
    // answers for every slave.
    modbus_ = modbus_new_rtu("/dev/null", baud, 'N', 8, 1);
    if (!modbus_) {
        error = std::string("modbus_new_rtu: ") + modbus_strerror(errno);
        return false;
    }
    modbus_set_socket(modbus_, replyPipe_[1]);
    // An exception reply makes libmodbus wait the response timeout first
    // (meant to flush a line); keep that wait negligible.
    modbus_set_response_timeout(modbus_, 0, 1);
    mapping_ = modbus_mapping_new(0, 0, kReadRegisters, 0);
    if (!mapping_) {
        error = std::string("modbus_mapping_new: ") + modbus_strerror(errno);
        return false;
    }
    return true;
}

Outcome Responder::handle(const Bytes& frame, std::vector<Slave>& slaves, Shaper& shaper)
{
    Outcome out;
    const std::uint8_t address = frame.empty() ? 0 : frame[0];
    Slave* slave = nullptr;
    if (!crcOk(frame)) {
        out.action = "ignore-crc";
    } else if (address == kBroadcastAddress) {
        changeAddress(frame, slaves, shaper, out);
    } else if (!(slave = findSlave(slaves, address))) {
        out.action = "ignore-address";   // another slave's, or nobody's: silence, as on a real line
    } else if (const std::size_t need = requestLength(frame); need != 0 && need != frame.size()) {
        out.action = "ignore-length";   // good CRC, but not a whole request of its kind
    } else {
        answer(frame, *slave, shaper, out);
    }
    return out;
}

void Responder::changeAddress(const Bytes& frame, std::vector<Slave>& slaves, Shaper& shaper, Outcome& out)
{
    // The module's address change: a broadcast write of register 0, which
    // this module (unlike a standard slave) answers with an echo. Other
    // broadcasts are neither answered nor carried out.
    if (frame.size() != kAddressChangeSize || frame[1] != kFuncWriteSingle || word(frame, 2) != kRegAddress) {
        out.action = "ignore-broadcast";
        return;
    }
    // With several slaves on the line every one would take the same address
    // and all would echo at once: none carries it out or answers.
    if (slaves.size() != 1) {
        out.action = "ignore-address-change";
        out.extra = " slaves=" + std::to_string(slaves.size());
        return;
    }
    Slave& slave = slaves.front();
    out.fault = shaper.pickFault(slave.fault);
    Bytes reply;
    if (out.fault == Fault::Exception) {
        reply = compose(frame, slave.model, true);
        out.action = "exception";
    } else {
        if (frame[kNewAddressAt] != 0)
            slave.address = frame[kNewAddressAt];
        reply = frame;   // the echo, address 0 included
        out.action = "address";
        out.extra = " address=" + std::to_string(slave.address);
    }
    if (out.fault != Fault::Babble)
        out.tx = shaper.deliver(std::move(reply), out.fault, slave.lateMs, Clock::now(), out.delayMs);
}

void Responder::answer(const Bytes& request, Slave& slave, Shaper& shaper, Outcome& out)
{
    out.fault = shaper.pickFault(slave.fault);
    Bytes reply = compose(request, slave.model, out.fault == Fault::Exception);
    out.action = reply.size() >= 2 && (reply[1] & 0x80) ? "exception" : "reply";
    if (out.fault != Fault::Babble && !reply.empty())
        out.tx = shaper.deliver(std::move(reply), out.fault, slave.lateMs, Clock::now(), out.delayMs);
}

Bytes Responder::compose(const Bytes& request, ModuleModel& model, bool exception)
{
    // The mapping is scratch space shared by all slaves: filled from this
    // slave's read map before libmodbus looks at it.
    const auto regs = model.readMap();
    std::copy(regs.begin(), regs.end(), mapping_->tab_registers);
    // libmodbus may look a few bytes past a short frame: give it room.
    std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH + 8] = {};
    std::copy(request.begin(), request.end(), req);
    if (exception)
        modbus_reply_exception(modbus_, req, kExceptionCode);
    else
        modbus_reply(modbus_, req, static_cast<int>(request.size()), mapping_);

    Bytes reply;
    std::uint8_t buf[MODBUS_RTU_MAX_ADU_LENGTH];
    ssize_t n;
    while ((n = ::read(replyPipe_[0], buf, sizeof buf)) > 0)
        reply.insert(reply.end(), buf, buf + n);
    if (exception || (reply.size() >= 2 && (reply[1] & 0x80)))
        return reply;

    // libmodbus has written the request's registers into the mapping; the
    // write map takes them from there.
    std::uint16_t first = 0;
    std::uint16_t count = 0;
    if (request[1] == kFuncWriteSingle) {
        first = word(request, 2);
        count = 1;
    } else if (request[1] == kFuncWriteMultiple) {
        first = word(request, 2);
        count = word(request, 4);
    }
    for (std::uint32_t reg = first; reg < first + count && reg < kReadRegisters; ++reg)
        model.write(static_cast<std::uint16_t>(reg), mapping_->tab_registers[reg]);
    return reply;
}

}   // namespace sim
