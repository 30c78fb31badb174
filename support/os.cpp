#include "os.h"

namespace Yarv32 {

namespace {
const tOsLayer* gInstalled = nullptr;
}

const tOsLayer& Os()
{
    return gInstalled != nullptr ? *gInstalled : NativeOs();
}

const tOsLayer* SetOs(const tOsLayer* replacement)
{
    const tOsLayer* previous = gInstalled;
    gInstalled = replacement;
    return previous;
}

}  // namespace Yarv32
