#include "platform/icu_characters.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace quorvel::platform {

bool IcuCharacters::is_alphanumeric(char32_t c) const
{
    auto const code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC))
        return true;
    auto const category = u_charType(code);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

void IcuCharacters::append_lowercase(char32_t c, std::string& out) const
{
    UChar source[2];
    int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), error);
    if (error)
        return;
    // A lone character has no context, so the full mapping is the context-free one (Σ gives σ).
    UChar lower[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t const lower_length = u_strToLower(lower, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || lower_length > 8)
        return;
    for (int32_t i = 0; i < lower_length;) {
        UChar32 code;
        U16_NEXT(lower, i, lower_length, code);
        char bytes[4];
        int32_t length = 0;
        UBool append_error = false;
        U8_APPEND(bytes, length, 4, code, append_error);
        if (!append_error)
            out.append(bytes, static_cast<std::size_t>(length));
    }
}

UnicodeCharacters const& unicode_characters()
{
    static IcuCharacters const characters;
    return characters;
}

}
