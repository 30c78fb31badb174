// send-page-password's rules, with a console, pipes and a credential store
// of the test's own: what is asked, what is stored, what is refused, and
// that the password reaches nothing but the store and a pipe.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "credential_tool.h"

namespace {

using namespace PagePassword;

// Plays the console, the pipe and the credential store in one object. Record() gives the code
// under test callbacks that lead back here, and a test then reads what was prompted, printed,
// piped or stored. The defaults are the plain case: console input, a pipe for output and a working
// store with nothing in it.
struct tFakeSystem {
    bool inputIsConsole = true;
    tOutput output = tOutput::Pipe;
    std::deque<std::optional<std::wstring>> lines;  // nullopt: the console fails
    std::wstring prompts, printed, errors, piped;
    std::optional<std::wstring> stored;
    bool storeRefuses = false;
    bool storeBroken = false;  // reading and removing fail
    bool userVariable = false;
    std::wstring askedVariable;
    // Counts attempts, refused ones included, so 0 proves that the store was not even asked.
    int writes = 0;

    // The callbacks capture nothing and reach the state only through this cast, so Context must
    // point at a tFakeSystem.
    static tFakeSystem& Of(void* context) { return *static_cast<tFakeSystem*>(context); }

    // The record refers to this object instead of copying it: flags changed between two runs take
    // effect, and the object must outlive the record.
    tSystem Record()
    {
        tSystem s{};
        s.Context = this;
        s.Account = L"DESK\\paging-svc";
        s.Target = L"Generate_SendPageViaKAVIIMS/paging.test.invalid";
        s.InputIsConsole = [](void* c) { return Of(c).inputIsConsole; };
        s.Output = [](void* c) { return Of(c).output; };
        s.Prompt = [](void* c, std::wstring_view t) { Of(c).prompts += t; };
        s.ReadHidden = [](void* c, std::wstring& line) {
            auto& f = Of(c);
            // An empty queue and a nullopt at its front both act as a failing console. The nullopt
            // is used up, so a further read goes on to the entry behind it.
            if (f.lines.empty() || !f.lines.front()) {
                if (!f.lines.empty()) f.lines.pop_front();
                return false;
            }
            line = *f.lines.front();
            f.lines.pop_front();
            return true;
        };
        s.Print = [](void* c, std::wstring_view t) { Of(c).printed += t; };
        s.Error = [](void* c, std::wstring_view t) { Of(c).errors += t; };
        // Appends, so a password written twice would show up doubled in the comparison.
        s.WriteSecret = [](void* c, const std::wstring& t) { Of(c).piped += t; return true; };
        s.Read = [](void* c, std::wstring& secret, std::wstring& why) {
            auto& f = Of(c);
            // Checked before stored is looked at: No must keep meaning that the store was read and
            // held nothing.
            if (f.storeBroken) { why = L"error 1312: no session"; return tFound::Failed; }
            if (!f.stored) return tFound::No;
            secret = *f.stored;
            return tFound::Yes;
        };
        s.Write = [](void* c, const std::wstring& secret, std::wstring& why) {
            auto& f = Of(c);
            f.writes += 1;
            if (f.storeRefuses) { why = L"error 1312: A specified logon session does not exist."; return false; }
            f.stored = secret;
            return true;
        };
        s.Delete = [](void* c, std::wstring& why) {
            auto& f = Of(c);
            if (f.storeBroken) { why = L"error 5: Access is denied."; return tFound::Failed; }
            if (!f.stored) return tFound::No;
            f.stored.reset();
            return tFound::Yes;
        };
        // Notes the name asked for and answers by the flag alone; the reason is left untouched
        // because this fake has no failing case.
        s.UserVariable = [](void* c, std::wstring_view name, std::wstring&) {
            auto& f = Of(c);
            f.askedVariable = name;
            return f.userVariable ? tFound::Yes : tFound::No;
        };
        return s;
    }

    // The qualified name is needed, as a plain Run would find this member and not the function
    // under test.
    int Run(std::vector<std::string> args) { return PagePassword::Run(args, Record()); }

    // Nothing but the store and the pipe ever saw the text.
    bool Shown(const std::wstring& secret) const
    {
        return prompts.find(secret) != std::wstring::npos || printed.find(secret) != std::wstring::npos ||
               errors.find(secret) != std::wstring::npos;
    }
};

// Mixes a blank, quotes and accented letters with characters that command shells treat specially,
// so a detour through a shell or a narrower encoding would be likely to change it. The t is no
// hexadecimal digit and so ends the escape before it.
const std::wstring Secret = L"Tea&Cake^100%\"say\" \x00e9t\x00e9";

struct tSetCase {
    const char* name;
    std::vector<std::optional<std::wstring>> lines;
    int exit;
    const wchar_t* error;  // the end of the error text; empty: stored
};

TEST(CredentialToolTest, SetAsksTwiceAndStoresOnlyTwoEqualAnswers)
{
    // Exactly at the limit, which must still be accepted; the "too long" row adds one character to
    // it.
    const std::wstring longest(LongestPassword, L'x');
    const std::vector<tSetCase> cases = {
        {"two equal", {Secret, Secret}, Done, L""},
        {"longest", {longest, longest}, Done, L""},
        {"blank is a character", {L" ", L" "}, Done, L""},
        {"empty", {L"", L""}, NothingStored, L"nothing was stored: the password is empty\r\n"},
        {"differ", {Secret, Secret + L"x"}, NothingStored, L"nothing was stored: the two passwords typed are not the same\r\n"},
        {"second empty", {Secret, L""}, NothingStored, L"nothing was stored: the two passwords typed are not the same\r\n"},
        {"too long", {longest + L"x", longest + L"x"}, NothingStored, L"nothing was stored: the password is longer than 1024 characters\r\n"},
        {"console fails", {std::nullopt}, NothingStored, L"nothing was stored: no password could be read from the console\r\n"},
        {"console fails second", {Secret, std::nullopt}, NothingStored, L"nothing was stored: no password could be read from the console\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake for each row keeps a password stored by one row from hiding a failure in
        // the next.
        tFakeSystem f;
        f.lines.assign(c.lines.begin(), c.lines.end());
        EXPECT_EQ(f.Run({"set"}), c.exit);
        if (c.exit == Done) {
            ASSERT_TRUE(f.stored);
            EXPECT_EQ(*f.stored, *c.lines[0]);
            EXPECT_EQ(f.printed, L"The password is stored in the Windows credential store for DESK\\paging-svc as "
                                 L"Generate_SendPageViaKAVIIMS/paging.test.invalid.\r\n");
            EXPECT_EQ(f.errors, L"");
        } else {
            EXPECT_FALSE(f.stored);
            // Stronger than an empty store: the refusal has to come before the store is called.
            EXPECT_EQ(f.writes, 0);
            EXPECT_EQ(f.printed, L"");
            const std::wstring end = c.error;
            // Without this check a shorter error text would make the subtraction below wrap
            // around, and substr would throw instead of giving a readable failure.
            ASSERT_GE(f.errors.size(), end.size());
            EXPECT_EQ(f.errors.substr(f.errors.size() - end.size()), end);
        }
        for (const auto& line : c.lines) {
            // An empty text is found in every string and a blank occurs in the messages
            // themselves, so neither can show a leak.
            if (line && !line->empty() && *line != L" ") {
                EXPECT_FALSE(f.Shown(*line));
            }
        }
    }
}

TEST(CredentialToolTest, SetPromptsNameTheAccountAndEndEachHiddenLine)
{
    tFakeSystem f;
    f.lines = {Secret, Secret};
    ASSERT_EQ(f.Run({"set"}), Done);
    // Both prompts end in a line break because the Enter typed at a hidden prompt is not echoed.
    EXPECT_EQ(f.prompts, L"Password for DESK\\paging-svc as Generate_SendPageViaKAVIIMS/paging.test.invalid (not shown): \r\n"
                         L"The same password again: \r\n");
}

TEST(CredentialToolTest, AskTwiceHandsBackNothingOfARefusedPassword)
{
    const std::vector<std::vector<std::optional<std::wstring>>> refused = {
        {Secret, Secret + L"x"}, {Secret, L""}, {Secret, std::nullopt}, {L"", L""},
    };
    for (const auto& lines : refused) {
        tFakeSystem f;
        f.lines.assign(lines.begin(), lines.end());
        // Filled beforehand, so the check below tells a password that was cleared from one that
        // was merely never set.
        std::wstring password = L"left from before";
        EXPECT_NE(AskTwice(f.Record(), L"Password: ", password), tAsked::Given);
        EXPECT_EQ(password, L"");
    }
    // The accepted case replaces the old text rather than adding to it.
    tFakeSystem f;
    f.lines = {Secret, Secret};
    std::wstring password = L"left from before";
    EXPECT_EQ(AskTwice(f.Record(), L"Password: ", password), tAsked::Given);
    EXPECT_EQ(password, Secret);
}

TEST(CredentialToolTest, SetWithoutAConsoleReadsNothingAndStoresNothing)
{
    tFakeSystem f;
    f.inputIsConsole = false;
    // Answers are ready although there is no console; finding both still queued afterwards proves
    // that no read was tried.
    f.lines = {Secret, Secret};
    EXPECT_EQ(f.Run({"set"}), NothingStored);
    EXPECT_FALSE(f.stored);
    EXPECT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.prompts, L"");
    EXPECT_NE(f.errors.find(L"nothing was stored: there is no console to read the password from"), std::wstring::npos);
}

TEST(CredentialToolTest, AStoreThatRefusesIsSaidWithItsReason)
{
    tFakeSystem f;
    f.storeRefuses = true;
    f.lines = {Secret, Secret};
    // A refused write has an exit code of its own, apart from NothingStored, which stands for a
    // password that was never offered to the store.
    EXPECT_EQ(f.Run({"set"}), StoreFailed);
    EXPECT_FALSE(f.stored);
    EXPECT_EQ(f.printed, L"");
    EXPECT_EQ(f.errors, L"send-page-password: nothing was stored: the Windows credential store refused it "
                        L"(error 1312: A specified logon session does not exist.)\r\n");
    EXPECT_FALSE(f.Shown(Secret));
}

TEST(CredentialToolTest, GetWritesThePasswordToAPipeOnly)
{
    struct tCase { tOutput output; int exit; const wchar_t* said; };
    const std::vector<tCase> cases = {
        {tOutput::Pipe, Done, L""},
        {tOutput::Console, NotAPipe, L"send-page-password: get writes the password to a pipe only, and standard output is a console: nothing was written\r\n"},
        {tOutput::Other, NotAPipe, L"send-page-password: get writes the password to a pipe only, and standard output is not a pipe: nothing was written\r\n"},
    };
    for (const auto& c : cases) {
        tFakeSystem f;
        // The store holds the password in every row, so an empty pipe can only come from the kind
        // of output.
        f.stored = Secret;
        f.output = c.output;
        EXPECT_EQ(f.Run({"get"}), c.exit);
        EXPECT_EQ(f.piped, c.exit == Done ? Secret : L"");
        EXPECT_EQ(f.errors, c.said);
        EXPECT_EQ(f.printed, L"");
    }
}

TEST(CredentialToolTest, GetStatusAndEraseSayWhatIsStored)
{
    // One fake serves the whole sequence, so the order matters: first the commands meet an empty
    // store, then one filled by hand.
    tFakeSystem f;
    EXPECT_EQ(f.Run({"get"}), NotFound);
    EXPECT_EQ(f.piped, L"");
    EXPECT_EQ(f.Run({"status"}), NotFound);
    // Status prints the target and the account even when nothing is stored; only the exit code
    // gives the answer.
    EXPECT_EQ(f.printed, L"Generate_SendPageViaKAVIIMS/paging.test.invalid\r\nDESK\\paging-svc\r\n");
    // The fake collects output over several runs, so it is emptied before the next comparison of
    // the full text.
    f.printed.clear();
    // Removing what is not there counts as success, so erase can be repeated without an error.
    EXPECT_EQ(f.Run({"erase"}), Done);
    EXPECT_EQ(f.printed, L"No password was stored for DESK\\paging-svc as Generate_SendPageViaKAVIIMS/paging.test.invalid: nothing to remove.\r\n");
    f.stored = Secret;
    f.printed.clear();
    EXPECT_EQ(f.Run({"status"}), Done);
    EXPECT_FALSE(f.Shown(Secret));
    f.printed.clear();
    EXPECT_EQ(f.Run({"erase"}), Done);
    EXPECT_FALSE(f.stored);
    EXPECT_EQ(f.printed, L"The password for DESK\\paging-svc as Generate_SendPageViaKAVIIMS/paging.test.invalid is removed from the Windows credential store.\r\n");
}

TEST(CredentialToolTest, AStoreThatCannotBeReadIsAnErrorNotNothingStored)
{
    tFakeSystem f;
    // Nothing is stored here either, so a mix-up of Failed and No would show as NotFound instead
    // of StoreFailed.
    f.storeBroken = true;
    EXPECT_EQ(f.Run({"get"}), StoreFailed);
    EXPECT_EQ(f.errors, L"send-page-password: the Windows credential store could not be read (error 1312: no session)\r\n");
    f.errors.clear();
    EXPECT_EQ(f.Run({"status"}), StoreFailed);
    f.errors.clear();
    EXPECT_EQ(f.Run({"erase"}), StoreFailed);
    EXPECT_NE(f.errors.find(L"could not be removed from the Windows credential store (error 5: Access is denied.)"), std::wstring::npos);
}

TEST(CredentialToolTest, UserVariableAsksForTheNameGivenOnly)
{
    tFakeSystem f;
    // The flag is still false, so this shows the answer for a missing variable; the second run
    // shows the one for a variable that exists.
    EXPECT_EQ(f.Run({"user-variable", "KAVIIMS_PASSWORD"}), NotFound);
    EXPECT_EQ(f.askedVariable, L"KAVIIMS_PASSWORD");
    f.userVariable = true;
    EXPECT_EQ(f.Run({"user-variable", "KAVIIMS_PASSWORD"}), Done);
}

TEST(CredentialToolTest, AnythingElseIsRefusedWithTheUsage)
{
    // Covers an unknown command, a command in the wrong case, missing and surplus arguments, and
    // variable names that are empty or hold a blank or a percent sign.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"store"}, {"GET"}, {"get", "extra"}, {"set", "x"}, {"user-variable"}, {"user-variable", "A B"},
        {"user-variable", "A%B%"}, {"user-variable", ""}, {"user-variable", "A", "B"},
    };
    for (const auto& args : cases) {
        tFakeSystem f;
        // With a password stored and two equal answers queued, a command that ran in spite of its
        // arguments would leave a trace: text in the pipe, a changed store or a variable asked
        // for.
        f.stored = Secret;
        f.lines = {L"x", L"x"};
        EXPECT_EQ(f.Run(args), NothingStored);
        EXPECT_EQ(f.piped, L"");
        EXPECT_EQ(*f.stored, Secret);
        EXPECT_EQ(f.askedVariable, L"");
        EXPECT_NE(f.errors.find(L"usage: send-page-password set | erase | get | status | user-variable NAME"), std::wstring::npos);
    }
}

TEST(CredentialToolTest, WipeClearsEveryCharacterKept)
{
    std::wstring text = Secret;
    // Pointer and length are taken first because Wipe leaves the string empty. The loop then looks
    // at the same buffer, so Wipe must clear it in place and not let it go.
    const wchar_t* data = text.data();
    const std::size_t size = text.size();
    Wipe(text);
    EXPECT_TRUE(text.empty());
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(data[i], L'\0');
}

}  // namespace
