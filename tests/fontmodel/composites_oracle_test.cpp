// Change propagation over DejaVu Sans's composite glyphs: every glyph is a character (its code is
// its glyph index) and every composite refers to its components. Changing a glyph must tell it
// and every glyph that fontTools' component graph shows using it, directly or through other
// composites, once each.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "commandtesting.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tagnames.h"
#include "fonttesting.h"
#include "runtime/core/services.h"
#include "tests/geometry/oracletesting.h"

using namespace commandtesting;
using namespace fonttesting;

namespace {

struct Graph {
    int32_t glyphs = 0;
    // Components in the order read, with repeats kept. A glyph that uses one component twice gets
    // two references and must still be told once.
    std::map<int32_t, std::vector<int32_t>> composites;
    std::map<int32_t, std::set<int32_t>> users;
    int32_t compositeCount = 0;
    int32_t nested = 0;
};

// Sorts the script's lines by their first word: "composite 5 3 4" gives composites[5] = {3, 4}.
// Returns false with a reason if the script could not be run; lines with another first word are
// passed over.
bool readGraph(Graph& g, std::string& reason) {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("composites_oracle.py", "graph", lines, reason, "fontmodel")) return false;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        int32_t first = 0, n = 0;
        words >> op;
        if (op == "glyphs") {
            words >> g.glyphs;
        } else if (op == "composite") {
            words >> first;
            while (words >> n) g.composites[first].push_back(n);
        } else if (op == "users") {
            // The entry is made only inside the loop, so a glyph listed without users gets none.
            // The search for an unused glyph at the end of the test relies on that.
            words >> first;
            while (words >> n) g.users[first].insert(n);
        } else if (op == "summary") {
            words >> g.compositeCount >> g.nested;
        }
    }
    return true;
}

TEST(CompositesOracle, AChangeReachesEveryUserOfDejaVuSansGlyphsOnce) {
    Graph graph;
    std::string reason;
    if (!readGraph(graph, reason)) GTEST_SKIP() << reason;
    // These totals tie the test to one state of the font, so a different font file stops here and
    // not in thousands of confusing mismatches.
    ASSERT_EQ(graph.compositeCount, 2607);
    ASSERT_EQ(graph.nested, 659);

    internCommandAtoms();
    Retained font(newOutlineFont());
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    send(sel::Object::SetObject, document.get(), doctag::Font, 0, font.get());
    // The document holds the font, so the link back is uncounted. Two counted links would keep
    // each other alive.
    send(sel::Object::SetObject, font.get(), tag::Document, kTagUncounted, document.get());
    Retained manager(newDocumentManager(cls::ZibDocMan, document.get()));
    std::vector<ObjRef> characters;
    for (int32_t code = 0; code < graph.glyphs; ++code) characters.push_back(characterOf(font.get(), code));
    // The characters exist before any reference is added, so a composite can refer to a component
    // with a higher index than its own.
    for (const auto& [composite, components] : graph.composites)
        for (int32_t component : components)
            send(sel::Atom::Append, send(sel::GenericCompPath::Members, outlineOf(characters[composite])),
                 sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), nullptr, component));

    Observer observer;
    applicationServices().addContextObserver(zibFontContext(manager.get()), commandAtom(CommandAtom::DictChanged),
                                             observer.get(), observer.operation());
    const ObjRef outline = getTagName(tag::Outline);
    int32_t checked = 0;
    for (const auto& [glyph, users] : graph.users) {
        gNotices.clear();
        send(sel::ZibDocMan::ApplyChange, manager.get(), characters[glyph], outline, 0);
        ASSERT_FALSE(gNotices.empty());
        EXPECT_EQ(gNotices[0], characters[glyph]);
        // The changed glyph comes first in the notices, so its users start at index 1.
        std::vector<int32_t> told;
        for (size_t i = 1; i < gNotices.size(); ++i) told.push_back(send(sel::Object::GetLong, gNotices[i], tag::Code));
        // The order among users does not matter, but adjacent_find sees only neighbours, so equal
        // codes must be brought together first.
        std::sort(told.begin(), told.end());
        // Checked before the comparison below, because turning the codes into a set would hide a
        // glyph told twice.
        EXPECT_EQ(std::adjacent_find(told.begin(), told.end()), told.end()) << "told twice, glyph " << glyph;
        EXPECT_EQ(std::set<int32_t>(told.begin(), told.end()), users) << "glyph " << glyph;
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int32_t>(graph.users.size()));
    // A glyph nobody uses is told alone.
    for (int32_t code = 0; code < graph.glyphs; ++code) {
        // Skips the glyphs checked above; the first one without users is enough, and the loop ends
        // there.
        if (graph.users.count(code)) continue;
        gNotices.clear();
        send(sel::ZibDocMan::ApplyChange, manager.get(), characters[code], outline, 0);
        EXPECT_EQ(gNotices.size(), 1u);
        break;
    }
}

}  // namespace
