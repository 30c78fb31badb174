// The script's fixed text: template files in generator/script, embedded at
// build time, and the expansion of their @@Name@@ markers.
//
// The single-pager script is header, guards, then start, launch, browser,
// sign-in and menu (together the launch section), then board and end, each
// after the other. The list script is header and guards, then the list
// template, which places the same start, browser, sign-in, menu and board
// rows in named functions and drives them for each pager. The probe's script
// is its own header comment, the header's constants and the guards, then the
// probe template, which places the start, browser, sign-in and menu rows and
// the board rows up to the fields in named functions (see SplitBoardTemplate).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KAVLib {

std::string_view HeaderTemplate();   // header comment and constants block
std::string_view GuardsTemplate();   // the guards that the other sections call
std::string_view StartTemplate();    // step 0's lines
std::string_view LaunchTemplate();   // the single script's main body opens, its watchdog starts
std::string_view BrowserTemplate();  // steps 1 to 5: the browser starts
std::string_view SignInTemplate();   // steps 6 to 19: the portal's sign-in
std::string_view MenuTemplate();     // steps 20 and 21: the NAV menu opens
std::string_view BoardTemplate();    // steps 100 to 112: the paging board, typed and saved
std::string_view EndTemplate();      // the single script's shutdown
std::string_view ListTemplate();     // the list script: the rows above in functions, and its driver
std::string_view ProbeTemplate();    // the probe's script: its header comment, the rows to the fields, its driver

// The board rows in three parts, where the typing begins and where the save's
// wait ends: the rows that open the board and find its frame (steps 100 to
// 107), the rows that type and save (108 to 112), and the rows that close the
// blocks the first part opened. Their concatenation is BoardTemplate(). The
// probe takes the first and the last part only, so that no row of its script
// can type into the board or click its save button. Throws std::logic_error
// when the board template no longer has the rows the split looks for.
struct tBoardParts {
    std::string_view ToFields;
    std::string_view TypeAndSave;
    std::string_view Close;
};
tBoardParts SplitBoardTemplate();

using tTemplateValues = std::vector<std::pair<std::string_view, std::string>>;

// Replaces each @@Name@@ marker with its value in one pass (an inserted value
// is never scanned again) and ends every line with CR LF. A marker without a
// value throws std::invalid_argument.
std::string ExpandTemplate(std::string_view text, const tTemplateValues& values);

}  // namespace KAVLib
