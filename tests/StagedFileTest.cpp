// The renderer's outputs: staged beside their targets and moved into place
// all together or not at all; and how their names are shown.
#include "tools/StagedFile.h"
#include "tools/NativePath.h"

#include "FolderSnapshot.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
namespace fs = std::filesystem;
using mg::render::StagedFile;

struct Folder
{
    juce::TemporaryFile temp;
    fs::path root { temp.getFile().getFullPathName().toStdString() };
    Folder() { fs::create_directories (root); }
    ~Folder() { fs::remove_all (root); }
};

void put (const fs::path& file, const std::string& text) { std::ofstream (file, std::ios::binary) << text; }

std::unique_ptr<StagedFile> staged (const fs::path& target, const std::string& text)
{
    std::unique_ptr<StagedFile> f;
    EXPECT_FALSE (StagedFile::create (target, f).has_value());
    {
        auto stream = f->openStream();
        stream->writeText (juce::String (text), false, false, nullptr);
    }
    EXPECT_FALSE (f->finish().has_value());
    return f;
}
} // namespace

TEST (StagedFile, AllTheOutputsGoInPlaceTogether)
{
    Folder d;
    put (d.root / "a.wav", "earlier a");
    auto a = staged (d.root / "a.wav", "new a");
    auto b = staged (d.root / "b.wav", "new b");
    // Until the move the targets are untouched.
    EXPECT_EQ (mg::test::snapshotOf (d.root).size(), 3u);

    const auto result = mg::render::commitAll ({ a.get(), b.get() });
    EXPECT_FALSE (result.error.has_value());
    EXPECT_EQ (result.kept, (std::vector<fs::path> { d.root / "a.wav", d.root / "b.wav" }));
    a.reset();
    b.reset();
    std::ifstream in (d.root / "a.wav");
    EXPECT_EQ (std::string (std::istreambuf_iterator<char> (in), {}), "new a");
    EXPECT_EQ (mg::test::snapshotOf (d.root).size(), 2u) << "no temporary or kept-aside copy is left";
}

TEST (StagedFile, AMoveThatFailsPutsEveryTargetBack)
{
    // The last move fails: before anything moved (a folder where c goes), and
    // after a and b are in place (c's temporary gone from under it).
    for (const bool afterOthersMoved : { false, true })
    {
        SCOPED_TRACE (afterOthersMoved ? "after a and b moved" : "before anything moved");
        Folder d;
        put (d.root / "a.wav", "earlier a");
        if (! afterOthersMoved)
            fs::create_directories (d.root / "c.wav/inside");
        auto a = staged (d.root / "a.wav", "new a");
        auto b = staged (d.root / "b.wav", "new b");
        auto c = staged (d.root / "c.wav", "new c");
        if (afterOthersMoved)
            fs::remove (c->temporary());
        auto dropped = staged (d.root / "d.wav", "never moved");
        dropped.reset();

        const auto result = mg::render::commitAll ({ a.get(), b.get(), c.get() });
        ASSERT_TRUE (result.error.has_value());
        EXPECT_TRUE (result.error->message.contains ("cannot move the finished render onto '")) << result.error->message;
        EXPECT_TRUE (result.kept.empty());
        a.reset();
        b.reset();
        c.reset();

        // As before the run: a's earlier file back, no b, nothing of c or d, no temporaries.
        std::ifstream in (d.root / "a.wav");
        EXPECT_EQ (std::string (std::istreambuf_iterator<char> (in), {}), "earlier a");
        EXPECT_FALSE (fs::exists (d.root / "b.wav"));
        EXPECT_FALSE (fs::exists (d.root / "d.wav"));
        EXPECT_EQ (fs::is_directory (d.root / "c.wav"), ! afterOthersMoved);
        for (const auto& [name, what] : mg::test::snapshotOf (d.root))
            EXPECT_EQ (name.find (".quellor-"), std::string::npos) << name;
    }
}

TEST (NativePath, NamesAreShownAsOneReadableLine)
{
    const std::pair<std::string, juce::String> cases[] = {
        { "plain name.wav", "plain name.wav" },
        { "Caf\xc3\xa9 Noir.wav", juce::CharPointer_UTF8 ("Caf\xc3\xa9 Noir.wav") }, // UTF-8 as it stands
        { "Caf\xe9 Noir.wav", "Caf\\xE9 Noir.wav" },                                 // Latin-1
        { "two\nlines.wav", "two\\x0Alines.wav" },
        { "\xc0\xaf overlong", "\\xC0\\xAF overlong" },
        { "\xed\xa0\x80 surrogate", "\\xED\\xA0\\x80 surrogate" },
        { "cut \xe2\x82", "cut \\xE2\\x82" },
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ (mg::render::shown (bytes), shown) << bytes;
}
