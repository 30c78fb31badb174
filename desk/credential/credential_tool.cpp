/*
 * Carries out one command of the password helper and turns its outcome into the process exit code.
 * Run picks the command, and each command reaches the console, the credential store or the
 * registry only through the function pointers of tSystem, handing Context back on every call. A
 * password is held in a local string and wiped right after its last use, before the result of that
 * use is looked at, so success and failure leave by the same cleaned path. Error texts start with
 * the program's name and go to Error, which keeps them apart from what a caller reads on standard
 * output.
 */
#include "credential_tool.h"

namespace PagePassword {

namespace {

constexpr std::wstring_view Me = L"send-page-password: ";

// A fragment that callers set inside a sentence, so it has no capital, no full stop and no space
// at either end.
std::wstring Where(const tSystem& system)
{
    return L"for " + system.Account + L" as " + system.Target;
}

tAsked ReadOnce(const tSystem& system, std::wstring_view prompt, std::wstring& line)
{
    system.Prompt(system.Context, prompt);
    const bool read = system.ReadHidden(system.Context, line);
    // The Enter key was not shown either.
    system.Prompt(system.Context, L"\r\n");
    // Tested first: after a failed read the content of line says nothing about what was typed.
    if (!read) return tAsked::NoInput;
    if (line.empty()) return tAsked::Empty;
    // The limit itself is allowed: 1024 units pass, 1025 are refused.
    if (line.size() > LongestPassword) return tAsked::TooLong;
    return tAsked::Given;
}

std::wstring_view AskedProblem(tAsked result)
{
    switch (result) {
    case tAsked::Given: break;
    case tAsked::NoInput: return L"no password could be read from the console";
    case tAsked::Empty: return L"the password is empty";
    // The number is written out here and has to follow LongestPassword when that changes.
    case tAsked::TooLong: return L"the password is longer than 1024 characters";
    case tAsked::Differ: return L"the two passwords typed are not the same";
    }
    return L"";
}

int Set(const tSystem& system)
{
    // Asked before any prompt is shown, so a run without a console ends with a message instead of
    // waiting for input.
    if (!system.InputIsConsole(system.Context)) {
        system.Error(system.Context, std::wstring(Me) +
            L"nothing was stored: there is no console to read the password from (standard input is not a "
            L"console); run send-page --set-password in a cmd or PowerShell window, signed in as the account "
            L"that sends pages\r\n");
        return NothingStored;
    }
    std::wstring password;
    const tAsked asked = AskTwice(system, L"Password " + Where(system) + L" (not shown): ", password);
    // AskTwice has already wiped the password for every result but Given, so this return needs no
    // Wipe of its own.
    if (asked != tAsked::Given) {
        system.Error(system.Context, std::wstring(Me) + L"nothing was stored: " + std::wstring(AskedProblem(asked)) + L"\r\n");
        return NothingStored;
    }
    std::wstring why;
    const bool written = system.Write(system.Context, password, why);
    Wipe(password);
    if (!written) {
        system.Error(system.Context, std::wstring(Me) +
            L"nothing was stored: the Windows credential store refused it (" + why + L")\r\n");
        return StoreFailed;
    }
    system.Print(system.Context, L"The password is stored in the Windows credential store " + Where(system) + L".\r\n");
    return Done;
}

int Erase(const tSystem& system)
{
    std::wstring why;
    // Erasing is repeatable: a missing password also ends in Done, and only a failure of the store
    // gives StoreFailed.
    switch (system.Delete(system.Context, why)) {
    case tFound::Yes:
        system.Print(system.Context, L"The password " + Where(system) + L" is removed from the Windows credential store.\r\n");
        return Done;
    case tFound::No:
        system.Print(system.Context, L"No password was stored " + Where(system) + L": nothing to remove.\r\n");
        return Done;
    case tFound::Failed: break;
    }
    system.Error(system.Context, std::wstring(Me) + L"the password " + Where(system) +
        L" could not be removed from the Windows credential store (" + why + L")\r\n");
    return StoreFailed;
}

int Get(const tSystem& system)
{
    // Checked before the store is read: a console or a file never gets it.
    const tOutput output = system.Output(system.Context);
    if (output != tOutput::Pipe) {
        system.Error(system.Context, std::wstring(Me) + L"get writes the password to a pipe only, and standard output is " +
            (output == tOutput::Console ? L"a console" : L"not a pipe") + L": nothing was written\r\n");
        return NotAPipe;
    }
    std::wstring secret;
    std::wstring why;
    const tFound found = system.Read(system.Context, secret, why);
    // No message here: the caller learns it from exit code 1 and an empty pipe.
    if (found == tFound::No) return NotFound;
    if (found == tFound::Failed) {
        system.Error(system.Context, std::wstring(Me) + L"the Windows credential store could not be read (" + why + L")\r\n");
        return StoreFailed;
    }
    const bool written = system.WriteSecret(system.Context, secret);
    Wipe(secret);
    if (!written) {
        system.Error(system.Context, std::wstring(Me) + L"the password could not be written to the pipe\r\n");
        return StoreFailed;
    }
    return Done;
}

int Status(const tSystem& system)
{
    std::wstring secret;
    std::wstring why;
    const tFound found = system.Read(system.Context, secret, why);
    // The read serves only to learn whether a password exists; the characters are dropped before
    // anything is printed.
    Wipe(secret);
    // Printed before the result is judged, so the caller gets target and account even when the
    // password is absent or the store failed.
    system.Print(system.Context, system.Target + L"\r\n" + system.Account + L"\r\n");
    if (found == tFound::Failed) {
        system.Error(system.Context, std::wstring(Me) + L"the Windows credential store could not be read (" + why + L")\r\n");
        return StoreFailed;
    }
    return found == tFound::Yes ? Done : NotFound;
}

// Accepts 1 to 255 ASCII letters, digits and underscores. A byte of a UTF-8 sequence fails, which
// UserVariable relies on.
bool VariableName(const std::string& name)
{
    if (name.empty() || name.size() > 255) return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

int UserVariable(const tSystem& system, const std::string& name)
{
    std::wstring why;
    // Widening byte by byte is correct only for ASCII, which VariableName has checked before Run
    // calls this.
    const std::wstring wide(name.begin(), name.end());
    switch (system.UserVariable(system.Context, wide, why)) {
    case tFound::Yes: return Done;
    case tFound::No: return NotFound;
    case tFound::Failed: break;
    }
    system.Error(system.Context, std::wstring(Me) + L"HKCU\\Environment could not be read (" + why + L")\r\n");
    return StoreFailed;
}

}  // namespace

void Wipe(std::wstring& text)
{
    // Written through a volatile pointer, so that the stores are kept.
    volatile wchar_t* p = text.data();
    // Runs to the capacity, not the size, because characters removed by pop_back or by a shorter
    // assignment still lie beyond the current end.
    for (std::size_t i = 0; i < text.capacity(); ++i) p[i] = L'\0';
    text.clear();
}

tAsked AskTwice(const tSystem& system, std::wstring_view prompt, std::wstring& password)
{
    Wipe(password);
    std::wstring again;
    tAsked result = ReadOnce(system, prompt, password);
    if (result == tAsked::Given) {
        // Asked only after a usable first answer. NoInput and TooLong from this second reading are
        // returned as they are; only an empty or unequal answer becomes Differ.
        result = ReadOnce(system, L"The same password again: ", again);
        // An empty second answer is an answer that differs.
        if (result == tAsked::Empty || (result == tAsked::Given && again != password)) result = tAsked::Differ;
    }
    Wipe(again);
    if (result != tAsked::Given) Wipe(password);
    return result;
}

int Run(const std::vector<std::string>& args, const tSystem& system)
{
    // The number of arguments is part of each match: "get" runs Get, while "get x" falls through
    // to the usage text and exit code 4.
    const std::string command = args.empty() ? "" : args[0];
    if (command == "set" && args.size() == 1) return Set(system);
    if (command == "erase" && args.size() == 1) return Erase(system);
    if (command == "get" && args.size() == 1) return Get(system);
    if (command == "status" && args.size() == 1) return Status(system);
    if (command == "user-variable" && args.size() == 2 && VariableName(args[1])) return UserVariable(system, args[1]);
    system.Error(system.Context, std::wstring(Me) +
        L"usage: send-page-password set | erase | get | status | user-variable NAME (send-page --set-password "
        L"and --forget-password run it)\r\n");
    return NothingStored;
}

}  // namespace PagePassword
