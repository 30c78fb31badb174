// send-page-password on Windows: the record of credential_tool.h filled with
// the console, the credential store (CredWriteW, CredReadW, CredDeleteW) and
// the registry.
#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

#include "credential_identity.h"
#include "credential_tool.h"

namespace {

using PagePassword::tFound;
using PagePassword::tOutput;

// Builds the text that callers put in brackets after their own message. The number comes first and
// is there even when Windows has no text for it, so code 5 gives "error 5: " and the system's
// wording, or just "error 5".
std::wstring SystemReason(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = L"error " + std::to_wstring(code);
    if (length != 0 && text != nullptr) {
        std::wstring message(text, length);
        while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) message.pop_back();
        reason += L": " + message;
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes Windows allocate the text, and the caller has to
    // release it with LocalFree.
    if (text != nullptr) LocalFree(text);
    return reason;
}

std::string Utf8(std::wstring_view text)
{
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) return {};
    // The first call only measures and the second one fills. With an explicit length no terminator
    // is counted: a single é, one UTF-16 unit, gives size 2.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

bool IsConsole(HANDLE handle)
{
    // GetConsoleMode succeeds only on a console handle, so its success is the test; the mode
    // itself is not used.
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Text for a person: to a console as UTF-16, to anything else as UTF-8.
void WriteText(HANDLE handle, std::wstring_view text)
{
    DWORD written = 0;
    if (IsConsole(handle)) {
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = Utf8(text);
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The console's input mode while echo is off, given back on Ctrl+C too.
HANDLE gInput = INVALID_HANDLE_VALUE;
// Meaningful, like gInput, only while gEchoOff is 1. ReadHidden fills both before it raises that
// flag.
DWORD gInputMode = 0;
volatile LONG gEchoOff = 0;

// Called by ReadHidden at its end and by Windows, on a thread of its own, at Ctrl+C. The exchange
// lets just one of them restore the mode. FALSE passes the event on to the next handler, so Ctrl+C
// still ends the program as usual.
BOOL WINAPI GiveEchoBack(DWORD)
{
    if (InterlockedExchange(&gEchoOff, 0) != 0) SetConsoleMode(gInput, gInputMode);
    return FALSE;
}

bool InputIsConsole(void*)
{
    return IsConsole(GetStdHandle(STD_INPUT_HANDLE));
}

tOutput Output(void*)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (IsConsole(out)) return tOutput::Console;
    // Files, the NUL device and a missing handle all fall to Other, which Get refuses.
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_PIPE) return tOutput::Pipe;
    return tOutput::Other;
}

// The prompts go to the console itself, whatever standard output is.
void Prompt(void*, std::wstring_view text)
{
    // Read access is asked for as well because GetConsoleMode needs it; without it WriteText would
    // take this handle for a file and send UTF-8 bytes.
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        WriteText(GetStdHandle(STD_ERROR_HANDLE), text);
        return;
    }
    WriteText(console, text);
    CloseHandle(console);
}

bool ReadHidden(void*, std::wstring& line)
{
    gInput = GetStdHandle(STD_INPUT_HANDLE);
    // Leaves before the handler or the flag is set, so there is nothing to undo.
    if (!GetConsoleMode(gInput, &gInputMode)) return false;
    SetConsoleCtrlHandler(GiveEchoBack, TRUE);
    // Raised before the mode changes: a Ctrl+C in between merely sets the old mode again, whereas
    // the other order could leave the console without echo.
    InterlockedExchange(&gEchoOff, 1);
    // Line input without echo: the console still lets the person correct
    // with Backspace, and hands the line over on Enter.
    const DWORD hidden = (gInputMode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
    bool ok = SetConsoleMode(gInput, hidden) != 0;
    line.clear();
    // The copying loop below stops at 1025 characters. A password of 1024 followed by CR and LF
    // keeps the CR, which is then stripped, leaving 1024. One of 1025 keeps its last character and
    // is reported as too long.
    line.reserve(PagePassword::LongestPassword + 2);
    wchar_t buffer[256];
    while (ok) {
        DWORD read = 0;
        if (!ReadConsoleW(gInput, buffer, 256, &read, nullptr) || read == 0) {
            ok = false;
            break;
        }
        // Kept short of the reserve: a longer line is refused anyway, and the
        // string never moves its characters to a new, unwiped place.
        for (DWORD i = 0; i < read && line.size() <= PagePassword::LongestPassword; ++i) line.push_back(buffer[i]);
        // Judged by the buffer, not by line, which may have stopped growing. An overlong line is
        // thus read to its end, and its rest does not become the answer to the next prompt.
        const bool ended = buffer[read - 1] == L'\n';
        SecureZeroMemory(buffer, sizeof buffer);
        if (ended) break;
    }
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    // Echo comes back before the handler is removed, so Ctrl+C is covered for as long as echo is
    // off.
    GiveEchoBack(0);
    SetConsoleCtrlHandler(GiveEchoBack, FALSE);
    return ok;
}

void Print(void*, std::wstring_view text)
{
    WriteText(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void Error(void*, std::wstring_view text)
{
    WriteText(GetStdHandle(STD_ERROR_HANDLE), text);
}

bool WriteSecret(void*, const std::wstring& secret)
{
    std::string bytes = Utf8(secret);
    DWORD written = 0;
    // A partial write counts as a failure, since the reader would otherwise take a cut password
    // for the whole one.
    const bool ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    SecureZeroMemory(bytes.data(), bytes.size());
    return ok;
}

// The password is kept as UTF-16 without an ending zero, as Windows' own
// tools keep a generic credential's password.
tFound Read(void*, std::wstring& secret, std::wstring& why)
{
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(KAV_CREDENTIAL_TARGET, CRED_TYPE_GENERIC, 0, &credential)) {
        // Taken at once, because later Windows calls may replace the error code.
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND) return tFound::No;
        why = SystemReason(error);
        return tFound::Failed;
    }
    // The blob's size is in bytes and assign wants units: 16 bytes are 8 characters. The length
    // has to be given, as no zero ends the blob.
    secret.assign(reinterpret_cast<const wchar_t*>(credential->CredentialBlob), credential->CredentialBlobSize / sizeof(wchar_t));
    // The copy made by CredReadW is wiped while it is still ours; after CredFree the memory must
    // not be touched.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return tFound::Yes;
}

bool Write(void*, const std::wstring& secret, std::wstring& why)
{
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(KAV_CREDENTIAL_TARGET);
    credential.Comment = const_cast<wchar_t*>(KAV_CREDENTIAL_COMMENT);
    credential.UserName = const_cast<wchar_t*>(KAV_CREDENTIAL_LOGIN);
    // In bytes: the longest password, 1024 units, takes 2048.
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
    // Points into the caller's string without a copy, so secret has to stay unchanged until
    // CredWriteW returns. The cast is needed only because the structure has no const pointers.
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(secret.data()));
    // This account on this computer: kept across sign-ins (a scheduled
    // task's runs included), not carried to other computers with a roaming
    // profile.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (CredWriteW(&credential, 0)) return true;
    why = SystemReason(GetLastError());
    return false;
}

tFound Delete(void*, std::wstring& why)
{
    if (CredDeleteW(KAV_CREDENTIAL_TARGET, CRED_TYPE_GENERIC, 0)) return tFound::Yes;
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return tFound::No;
    why = SystemReason(error);
    return tFound::Failed;
}

tFound UserVariable(void*, std::wstring_view name, std::wstring& why)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_QUERY_VALUE, &key);
    // Without the key there can be no variable in it, so this is a plain No and not a failure.
    if (result == ERROR_FILE_NOT_FOUND) return tFound::No;
    if (result != ERROR_SUCCESS) {
        why = SystemReason(static_cast<DWORD>(result));
        return tFound::Failed;
    }
    // Only whether it is there: its value is not read.
    const std::wstring value(name);
    // Needs a string with an ending zero, which a string_view does not promise, hence the copy.
    // With null for type, data and size the call reports only whether the value exists.
    result = RegQueryValueExW(key, value.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (result == ERROR_SUCCESS) return tFound::Yes;
    if (result == ERROR_FILE_NOT_FOUND) return tFound::No;
    why = SystemReason(static_cast<DWORD>(result));
    return tFound::Failed;
}

std::wstring AccountName()
{
    wchar_t user[257] = {};
    DWORD size = 257;
    std::wstring account = GetUserNameW(user, &size) ? user : L"this account";
    wchar_t domain[256] = {};
    // One comparison covers both failures. An unset variable returns 0, and 0 - 1u wraps to a huge
    // number; a name too long for the buffer returns the size needed, at least 257, which gives
    // 256. Lengths 1 to 255 pass, and otherwise the bare user name stands.
    if (GetEnvironmentVariableW(L"USERDOMAIN", domain, 256) - 1u < 255u) account = std::wstring(domain) + L"\\" + account;
    return account;
}

}  // namespace

// Context stays null, since the functions here ignore it and keep their console state in globals.
// What Run returns becomes the exit code.
int main(int argc, char** argv)
{
    PagePassword::tSystem system{};
    system.Account = AccountName();
    system.Target = KAV_CREDENTIAL_TARGET;
    system.InputIsConsole = InputIsConsole;
    system.Output = Output;
    system.Prompt = Prompt;
    system.ReadHidden = ReadHidden;
    system.Print = Print;
    system.Error = Error;
    system.WriteSecret = WriteSecret;
    system.Read = Read;
    system.Write = Write;
    system.Delete = Delete;
    system.UserVariable = UserVariable;
    return PagePassword::Run(std::vector<std::string>(argv + 1, argv + argc), system);
}
