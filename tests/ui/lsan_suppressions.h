// Memory that system libraries keep until the process ends (the font
// cache, the session bus) is not ours to free; LeakSanitizer asks for this
// list when the tests are built with it.
#pragma once

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
