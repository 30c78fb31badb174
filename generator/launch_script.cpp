#include "kavlib.h"
#include "kavlib_settings.h"
#include "os.h"
#include "script_text.h"

namespace KAVLib {

namespace {

// What the script names as its browser when none of Limits::kBrowsers (the
// browsers it can start, in order of preference) is on this machine.
constexpr const char* kNoBrowser = "Unknown (Windows XP?)";

std::string BrowserPath()
{
    for (const auto& browser : Limits::kBrowsers) {
        if (Yarv32::Os().FileExists(browser.Path)) return browser.Inserted;
    }
    return kNoBrowser;
}

}  // namespace

// No handler and no step trace of its own: a failure here reaches the
// generator, which reports it as its own.
tLaunchRows GetLaunchRows()
{
    const tTemplateValues values = {
        {"BrowserPath", BrowserPath()},
        {"PortalHost", Settings::PortalHost},
        {"PortalAddress", Settings::PortalAddress},
        {"LoginName", Settings::LoginName},
        {"PasswordVariable", Settings::PasswordVariable},
    };
    return {ExpandTemplate(StartTemplate(), values), ExpandTemplate(LaunchTemplate(), values),
            ExpandTemplate(BrowserTemplate(), values), ExpandTemplate(SignInTemplate(), values),
            ExpandTemplate(MenuTemplate(), values)};
}

std::string GetLaunchScript()
{
    const tLaunchRows rows = GetLaunchRows();
    std::string section;
    section.reserve(rows.Start.size() + rows.Launch.size() + rows.Browser.size() + rows.SignIn.size() +
                    rows.Menu.size());
    section.append(rows.Start).append(rows.Launch).append(rows.Browser).append(rows.SignIn).append(rows.Menu);
    return section;
}

}  // namespace KAVLib
