/*
 * Two process-wide pointers, both null at start, decide which record serves system calls and
 * whether file steps get an injected error.
 */
#include "os.h"

namespace Yarv32 {

namespace {
// Not owned: an installed record must outlive its use through Os().
const tOsLayer* gInstalled = nullptr;
tFileFaultHook gFileFaultHook = nullptr;
}  // namespace

bool ReplaceFile(const std::string& name, std::string_view text, std::string* reason)
{
    tFileReplacement file{name, text, std::string()};
    const bool replaced = Os().ReplaceFiles(&file, 1) == 1;
    // On success the caller's reason keeps its earlier text.
    if (!replaced && reason != nullptr) *reason = file.Reason;
    return replaced;
}

void SetFileFaultHook(tFileFaultHook hook)
{
    gFileFaultHook = hook;
}

int FileFault(tFilePoint point, const std::string& name, unsigned detail)
{
    return gFileFaultHook != nullptr ? gFileFaultHook(point, name, detail) : 0;
}

const tOsLayer& Os()
{
    return gInstalled != nullptr ? *gInstalled : NativeOs();
}

const tOsLayer* SetOs(const tOsLayer* replacement)
{
    const tOsLayer* previous = gInstalled;
    gInstalled = replacement;
    // Null when the native record was in force; passing it back restores that state.
    return previous;
}

}  // namespace Yarv32
