// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "seqfile": arbitrary bytes as a sequence file. Either it is
// refused, with no steps and a line within the file, or every step lies
// within the module's limits, the steps run as a sequence, their schedule
// stays between the values it ramps from and to, and their export reads back
// as the same steps. The first line is also tried as a charge profile.
#include "fuzz/fuzzcheck.h"
#include "seq/charge.h"
#include "seq/schedule.h"
#include "seq/sequencefile.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using fuzzcheck::printable;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const seq::SequenceFile f = seq::ParseSequenceCsv(bytes);
    if (f.error) {
        FUZZ_CHECK(f.steps.empty());
        FUZZ_CHECK_MSG(f.error->line >= 0 && f.error->line <= bytes.count('\n') + 2, std::to_string(f.error->line));
        FUZZ_CHECK(f.error->column >= 0 && f.error->column <= 6);
        FUZZ_CHECK(!f.error->message.isEmpty());
    } else {
        FUZZ_CHECK(!f.steps.empty() && f.steps.size() <= std::size_t(seq::kMaxSteps));
        seq::Sequence s;
        s.steps = f.steps;
        s.repeats = 2;
        s.rampStepMs = 100;
        const std::string why = seq::CheckSequence(s);
        FUZZ_CHECK_MSG(why.empty(), why);

        // The schedule never leaves the span of the values it ramps between.
        const seq::Setting initial{1200, 300, false};
        std::uint16_t vmin = initial.voltage, vmax = initial.voltage;
        for (const seq::Step& st : s.steps) {
            vmin = std::min(vmin, st.voltage);
            vmax = std::max(vmax, st.voltage);
        }
        const std::int64_t total = *seq::TotalMs(s);
        for (std::int64_t t : {std::int64_t(0), total / 3, total / 2, total - 1, total}) {
            const seq::Moment m = seq::ScheduleAt(s, initial, t);
            FUZZ_CHECK(m.setting.voltage >= vmin && m.setting.voltage <= vmax);
            FUZZ_CHECK(m.stepStartMs <= t && (m.ended || t < m.stepEndMs));
            FUZZ_CHECK(m.ended == (t >= total));
            FUZZ_CHECK(m.ended || m.nextMs > t);
        }

        const QByteArray csv = seq::FormatSequenceCsv(f.steps);
        const seq::SequenceFile again = seq::ParseSequenceCsv(csv);
        FUZZ_CHECK_MSG(!again.error, again.error->message.toStdString());
        FUZZ_CHECK_MSG(again.steps == f.steps, printable(csv.left(200).toStdString()));
    }

    QString why;
    const QString first = QString::fromUtf8(bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n')));
    if (const auto profile = seq::ParseChargeSpec(first, &why)) {
        FUZZ_CHECK(profile->voltage >= psu::kVoltageLimits.lower && profile->voltage <= psu::kVoltageLimits.upper);
        FUZZ_CHECK(!profile->taperCurrent || *profile->taperCurrent < profile->current);
        FUZZ_CHECK(profile->taperCurrent || profile->maxMs || profile->maxMilliAh);
    } else {
        FUZZ_CHECK(!why.isEmpty());
    }
    return 0;
}
