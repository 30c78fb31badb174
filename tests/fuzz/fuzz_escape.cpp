// Trimming and escaping: the escaped text, read back by an independent JSON
// string decoder, is the trimmed text; the trimmed text is the input without
// its leading and trailing characters of code 32 or below; the escaped text
// holds no character that could end a string literal or a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json_decode.h"
#include "kavlib.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string trimmed = KAVLib::TrimControlAndBlank(input);
    if (!trimmed.empty()) {
        if (static_cast<unsigned char>(trimmed.front()) <= 32) std::abort();
        if (static_cast<unsigned char>(trimmed.back()) <= 32) std::abort();
        const std::size_t at = input.find(trimmed);
        if (at == std::string::npos) std::abort();
        for (std::size_t i = 0; i < at; ++i) {
            if (static_cast<unsigned char>(input[i]) > 32) std::abort();
        }
        for (std::size_t i = at + trimmed.size(); i < input.size(); ++i) {
            if (static_cast<unsigned char>(input[i]) > 32) std::abort();
        }
    } else {
        for (char c : input) {
            if (static_cast<unsigned char>(c) > 32) std::abort();
        }
    }

    const std::string escaped = KAVLib::EscapeJsonString(trimmed);
    std::string decoded;
    if (!KavFuzz::DecodeJsonString(escaped, decoded)) std::abort();
    if (decoded != trimmed) std::abort();
    return 0;
}
