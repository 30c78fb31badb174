// send-page-password: keeps the paging portal's password in the Windows
// credential store for send-page, and hands it to one caller on a pipe.
//
//   send-page-password set        asks twice on the console, without showing
//                                 it, and stores it
//   send-page-password erase      removes it
//   send-page-password get        writes it, UTF-8, to standard output, which
//                                 must be a pipe (never a console or a file)
//   send-page-password status     says where it would be: the target on the
//                                 first line, the account on the second
//   send-page-password user-variable NAME
//                                 whether the account's permanent variables
//                                 (HKCU\Environment) hold NAME
//
// Exit codes: 0 done (set, erase) or found (get, status, user-variable);
// 1 not found; 4 nothing stored: no console, an empty password or two that
// differ, or a command it does not know; 5 the credential store or the
// registry failed; 6 get refused, standard output not being a pipe.
//
// Everything the program needs of Windows is in one record (tSystem), filled
// by credential_win32.cpp; the tests fill it with their own
// (tests/credential_tool_test.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace PagePassword {

enum tExit : int { Done = 0, NotFound = 1, NothingStored = 4, StoreFailed = 5, NotAPipe = 6 };

// The longest password taken, in UTF-16 units: a generic credential holds
// at most 2,560 bytes.
constexpr std::size_t LongestPassword = 1024;

enum class tOutput { Pipe, Console, Other };
enum class tFound { Yes, No, Failed };

struct tSystem {
    void* Context;
    // The account whose store is used, and the credential's name there.
    std::wstring Account;
    std::wstring Target;
    // Whether standard input is a console, and what standard output is.
    bool (*InputIsConsole)(void* context);
    tOutput (*Output)(void* context);
    // Shows text to the person on the console (a prompt, a line end).
    void (*Prompt)(void* context, std::wstring_view text);
    // Reads one line from the console without showing it, without its line
    // end. False when no line can be read.
    bool (*ReadHidden)(void* context, std::wstring& line);
    // Standard output and standard error, for texts that hold no secret.
    void (*Print)(void* context, std::wstring_view text);
    void (*Error)(void* context, std::wstring_view text);
    // Writes the password to standard output (already known to be a pipe).
    bool (*WriteSecret)(void* context, const std::wstring& secret);
    // The credential store; why is the system's reason when it fails.
    tFound (*Read)(void* context, std::wstring& secret, std::wstring& why);
    bool (*Write)(void* context, const std::wstring& secret, std::wstring& why);
    tFound (*Delete)(void* context, std::wstring& why);
    // HKCU\Environment.
    tFound (*UserVariable)(void* context, std::wstring_view name, std::wstring& why);
};

enum class tAsked { Given, NoInput, Empty, TooLong, Differ };

// Asks for the password, then for it again. The password is in *password
// only when the result is Given; whatever else was read has been wiped.
tAsked AskTwice(const tSystem& system, std::wstring_view prompt, std::wstring& password);

// The command line's arguments after the program's name.
int Run(const std::vector<std::string>& args, const tSystem& system);

// Overwrites a string's characters before it is freed or reused.
void Wipe(std::wstring& text);

}  // namespace PagePassword
