/*
 * Each function returns an empty result, whatever text or value it gets.
 */
#include "textchecks.h"
namespace comlink {
std::optional<std::uint8_t> ParseAddressText(const QString&) { return {}; }
std::optional<double> ParseSetpointText(const QString&) { return {}; }
QString FormatFixed2(double) { return {}; }
}
