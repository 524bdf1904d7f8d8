// Bounded random input for the body readers: mutated request bodies and
// random token soup from a fixed seed. Under the sanitizers this catches
// crashes, overreads and undefined behaviour; the invariants catch answers
// that contradict each other (see reader_invariants.hpp).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reader_invariants.hpp"

namespace {

// Starting points for mutation: a run-job body as an object and as a positional array, then a
// connection-test body in both forms. Each one goes to both readers, so a seed may be refused by
// either as long as the answers are consistent. Adjacent literals without a comma form one string;
// a comma added inside the first seed would split it into broken fragments.
const std::vector<std::string> kSeeds = {
    R"({"job":{"id":"j1","name":"Job \u00e9\ud83d\ude00","description":null,"projectId":"p","status":"ready",)"
    R"("sink":{"sinkType":"csv","outputDirectory":"out","csvDelimiter":";","csvHeader":false,"batchSize":500,"port":27017},)"
    R"("entities":[{"id":"e1","name":"users","tableName":"t_users","schemaName":"s","columns":[)"
    R"({"id":"c1","name":"id","dataType":"int","isPrimaryKey":true,"maxLength":10,"defaultValue":{"a":[1,-2,3.5e-3,"x",null,true]},)"
    R"("generationRule":{"type":"sequence","config":{"sequenceStart":-5,"sequenceStep":2,"sequencePrefix":"U-"},"aiSuggested":false,"aiConfidence":0.5}},)"
    R"({"id":"c2","name":"email","dataType":"text","generationRule":{"type":{"faker":null},"config":{"fakerMethod":"internet.email"}}},)"
    R"({"id":"c3","name":"tier","dataType":"text","generationRule":{"type":"list","config":{"listValues":["a","b"],"listWeights":[1,2.5]}}}],)"
    R"("volumeOverride":10,"generationOrder":-1,"dependencies":["e0"]}],"volumes":[{"entityId":"e1","entityName":"users","targetRowCount":5}],)"
    R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z","version":"2.0","extra":{"deep":[[[{"k":1e400}]]]}},)"
    R"("volumes":{"users":100,"orders":0}})",
    R"([["j","n",null,null,"draft",["mongodb","mongodb://h",null,null,"db",null,null,null,null,true,null,null,null,null,true,null,1],)"
    R"([["e","u","t",null,null,[["c","n","t",false,false,false,false,null,null,null,"dv",["uuid",{},false,null],null,null]],null,0,[]]],)"
    R"([],"c","u"],{"u":1}])",
    R"({"sink":{"sinkType":"json","jsonFormat":"array","fileNamePattern":"{entity}_{timestamp}.json","sslEnabled":false}})",
    R"([{"sinkType":"parquet","parquetCompression":"zstd"}])",
};

// Fragments rather than whole tokens: punctuation, half escapes, known keys and words, integers
// just past the 16, 32 and 64-bit ranges, and bytes that are not valid UTF-8, such as a lone 0xC3
// or an encoded surrogate. Changing the list changes the bodies that the fixed seed produces.
const std::vector<std::string> kTokens = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "\\",
    "\\u",
    "\\ud800",
    "\\udc00",
    "\\u00e9",
    "null",
    "true",
    "false",
    "-0",
    "0",
    "1.0",
    "1e400",
    "-1",
    "18446744073709551616",
    "-9223372036854775809",
    "4294967296",
    "65536",
    "\"draft\"",
    "\"Draft\"",
    "{\"draft\":null}",
    "\"csv\"",
    "\"sinkType\"",
    "\"job\"",
    "\"sink\"",
    "\"id\"",
    "\"name\"",
    "\"volumes\"",
    "\"entities\"",
    "\"columns\"",
    "\"defaultValue\"",
    "\"generationRule\"",
    "\"type\"",
    "\"config\"",
    "\"csvDelimiter\"",
    "\"port\"",
    " ",
    "\n",
    "\t",
    "\x01",
    "\xff",
    "\xc3",
    "\xed\xa0\x80",
    "e",
    "E",
    ".",
    "-",
    "+",
};

// Applies one to four edits to its own copy of the text. Later edits work on the result of earlier
// ones, so a token may land inside a range that was just copied.
std::string mutate(std::string s, std::mt19937_64& rng) {
    // Zero choices give 0 without drawing, which avoids a remainder by zero.
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
    const int edits = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < edits; ++i) {
        // The extra position lets an edit land at the very end; anything beyond size() would make
        // insert, erase and replace throw.
        const std::size_t at = pick(s.size() + 1);
        switch (pick(7)) {
            case 0:  // change one byte
                if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
                break;
            case 1:  // insert a token
                s.insert(at, kTokens[pick(kTokens.size())]);
                break;
            case 2:  // delete a range
                // erase stops at the end of the text, so the length needs no clamping.
                s.erase(at, pick(16) + 1);
                break;
            case 3: {  // copy a range elsewhere
                const std::size_t from = pick(s.size() + 1);
                // substr returns a separate string, so inserting into the text it came from is
                // fine, and a start at the end yields an empty insertion.
                s.insert(at, s.substr(from, pick(64) + 1));
                break;
            }
            case 4:  // cut short
                s.resize(at);
                break;
            case 5:  // deep nesting
                // Adds 100 to 199 equal brackets. A run of `[` really nests, while a run of `{`
                // already breaks at the second one, where a key has to be a string.
                s.insert(at, std::string(100 + pick(100), "[{"[pick(2)]));
                break;
            default:  // replace a token with another
                // Removes up to five bytes; with zero this is a plain insertion.
                s.replace(at, pick(6), kTokens[pick(kTokens.size())]);
                break;
        }
    }
    return s;
}

std::string token_soup(std::mt19937_64& rng) {
    std::string s;
    // Gives 0 to 39 tokens, so the empty body is covered too.
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) s += kTokens[rng() % kTokens.size()];
    return s;
}

}  // namespace

TEST(RequestReaderRandom, AnswersStayConsistent) {
    // Unmodified seeds go first, and a failure ends the test, so a basic disagreement is not
    // buried under mutated bodies.
    for (const std::string& seed : kSeeds) ASSERT_EQ(quenza::testing::check_body_readers(seed), "") << seed;

    std::mt19937_64 rng(20240611);
    constexpr int kDocuments = 200000;
    int failures = 0;
    // Stopping after five failures keeps one broken rule from flooding the log.
    for (int i = 0; i < kDocuments && failures < 5; ++i) {
        // One body in ten is token soup; the rest take the seeds by index.
        const std::string body = (i % 10 == 0) ? token_soup(rng) : mutate(kSeeds[i % kSeeds.size()], rng);
        const std::string problem = quenza::testing::check_body_readers(body);
        if (!problem.empty()) {
            ++failures;
            ADD_FAILURE() << problem << "\nbody: " << body.substr(0, 400);
        }
    }
}
