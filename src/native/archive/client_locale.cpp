/*
 * Turns a locale code into its numeric id by a linear, case-insensitive search of a fixed table,
 * so "DEde" gives 0x0407.
 */
#include "archive/client_locale.h"

#include <cctype>

namespace ironquay {

namespace {

struct LocaleCode {
    const char *code;
    uint16_t id;
};

// The locale codes of the clients' locale folders and the ids their archives store files under.
constexpr LocaleCode kLocaleCodes[] = {
    {"enUS", 0x0409}, {"enGB", 0x0809}, {"deDE", 0x0407}, {"frFR", 0x040C}, {"esES", 0x040A},
    {"esMX", 0x080A}, {"itIT", 0x0410}, {"ruRU", 0x0419}, {"ptBR", 0x0416}, {"ptPT", 0x0816},
    {"koKR", 0x0412}, {"zhCN", 0x0804}, {"zhTW", 0x0404},
};

bool equal_ignoring_case(const std::string &a, const char *b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        // The casts keep bytes above 0x7F from reaching tolower as negative values, which is
        // undefined behaviour.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    // Both must end together: "enU" and "enUSx" each fail against "enUS".
    return i == a.size() && b[i] == '\0';
}

} // namespace

uint16_t locale_id_of(const std::string &locale_code) {
    for (const LocaleCode &known : kLocaleCodes) {
        if (equal_ignoring_case(locale_code, known.code)) return known.id;
    }
    return 0;
}

} // namespace ironquay
