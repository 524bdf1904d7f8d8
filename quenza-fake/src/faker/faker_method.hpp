#pragma once
// The faker methods a `faker` rule can name. Seven take arguments, written in
// parentheses after the name; their values live in the fields noted below.

#include <cstdint>
#include <string>
#include <vector>

namespace quenza::fake {

enum class FakerMethodKind : std::uint8_t {
    FirstName,
    LastName,
    FullName,
    NamePrefix,
    NameSuffix,
    City,
    State,
    StateAbbr,
    Country,
    CountryCode,
    StreetName,
    StreetAddress,
    PostCode,
    ZipCode,
    Latitude,
    Longitude,
    Email,
    FreeEmail,
    SafeEmail,
    Username,
    Password,
    DomainName,
    Url,
    Ipv4,
    Ipv6,
    MacAddress,
    UserAgent,
    CompanyName,
    CompanySuffix,
    Industry,
    Buzzword,
    CatchPhrase,
    Department,
    ProductName,
    Material,
    ProductAdjective,
    PhoneNumber,
    CellNumber,
    Word,
    Words,
    Sentence,
    Sentences,
    Paragraph,
    Paragraphs,
    NumberBetween,
    Float,
    RandomDouble,
    Digit,
    Bool,
    ListString,
    Date,
    DateBetween,
    Time,
    DateTime,
    Uuid,
    HexColor,
    RgbColor,
    Location,
    ObjectId,
    Timestamp,
    IsoDateTime,
    FullAddress,
    Birthday,
    Regex,
    ConstantString,
};
inline constexpr std::size_t kFakerMethodCount = 65;
static_assert(static_cast<std::size_t>(FakerMethodKind::ConstantString) + 1 == kFakerMethodCount);

struct FakerMethod {
    FakerMethodKind kind = FakerMethodKind::Word;
    std::int64_t int_min = 0;         //!< NumberBetween
    std::int64_t int_max = 0;         //!< NumberBetween
    std::int64_t precision = 0;       //!< RandomDouble
    double float_min = 0.0;           //!< Float, RandomDouble
    double float_max = 0.0;           //!< Float, RandomDouble
    std::vector<std::string> values;  //!< ListString
    std::string start;                //!< DateBetween
    std::string end;                  //!< DateBetween
    std::string text;                 //!< the pattern of Regex, the value of ConstantString

    static FakerMethod of(FakerMethodKind kind) {
        FakerMethod m;
        m.kind = kind;
        return m;
    }

    friend bool operator==(const FakerMethod&, const FakerMethod&) = default;
};

}  // namespace quenza::fake
