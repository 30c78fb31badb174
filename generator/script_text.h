// The script's fixed text: four sections kept as template files in
// generator/script and embedded at build time, and the expansion of their
// @@Name@@ markers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KAVLib {

std::string_view HeaderTemplate();  // header comment and constants block
std::string_view GuardsTemplate();  // the guards that the other sections call
std::string_view LaunchTemplate();  // browser launch and portal login
std::string_view BoardTemplate();   // paging board and shutdown

using tTemplateValues = std::vector<std::pair<std::string_view, std::string>>;

// Replaces each @@Name@@ marker with its value in one pass (an inserted value
// is never scanned again) and ends every line with CR LF. A marker without a
// value throws std::invalid_argument.
std::string ExpandTemplate(std::string_view text, const tTemplateValues& values);

}  // namespace KAVLib
