// What a document's worker sends is read as outside input: a message cut
// short, a count past what follows, a length past its bound, a value that
// is no value, gives no reply at all.
#include "SessionWire.h"
#include "WorkerChannel.h"

#include <gtest/gtest.h>

#include <limits>

namespace w = qn::wire;
using qn::WireWriter;

namespace {

// A words reply of one line (block 2) holding one word whose string is not ASCII, so the round
// trip carries more than plain bytes.
w::Reply wordsReply()
{
    w::Reply a;
    a.kind = w::Kind::Words;
    a.id = 7;
    a.ok = true;
    a.words.page = QRectF(0, 0, 200, 300);
    qn::MuWord::Line line;
    line.block = 2;
    qn::MuWord word;
    word.setString(QStringLiteral("页面"));
    word.setRect(QRectF(1, 2, 30, 12));
    line.append(word);
    a.words.append(line);
    return a;
}

// The bytes of a reply's head, as a worker would start it.
WireWriter head(w::Kind kind, uint8_t refusal = 0)
{
    // Fields in wire order: kind, an id of 1, the refusal byte, then a flag byte of 1.
    WireWriter out;
    out.u8(uint8_t(kind));
    out.u32(1);
    out.u8(refusal);
    out.u8(1);
    return out;
}

} // namespace

TEST(SessionWire, RepliesRoundTripAndEveryMalformedOneIsRefused)
{
    const QByteArray whole = w::encode(wordsReply());
    const std::optional<w::Reply> back = w::decodeReply(whole);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->words.size(), 1);
    EXPECT_EQ(back->words[0].block, 2);
    EXPECT_EQ(back->words[0][0].string(), QStringLiteral("页面"));
    EXPECT_EQ(back->words[0][0].rect(), QRectF(1, 2, 30, 12));

    struct Case {
        const char *what;
        QByteArray bytes;
    };
    std::vector<Case> cases;
    // Cuts at nothing, one byte, seven bytes and all but the last byte.
    for (qsizetype cut : {qsizetype(0), qsizetype(1), qsizetype(7), whole.size() - 1})
        cases.push_back({"cut short", whole.left(cut)});
    // A trailing byte is refused too, so a reply must end exactly where its fields do.
    cases.push_back({"a byte too many", whole + '\0'});
    {
        WireWriter m = head(w::Kind::Words);
        // Four doubles for the page box, then a line count with no lines behind it.
        for (int i = 0; i < 4; ++i)
            m.f64(0);
        m.i32(1000000); // lines, with nothing after
        cases.push_back({"a count past what follows", m.data()});
    }
    {
        WireWriter m = head(w::Kind::Words);
        for (int i = 0; i < 4; ++i)
            m.f64(0);
        // One line of one word "a", whose box starts with NaN and is otherwise whole.
        m.i32(1);
        m.i32(0);
        m.i32(1);
        m.string(QStringLiteral("a"));
        m.f64(std::numeric_limits<double>::quiet_NaN());
        for (int i = 0; i < 3; ++i)
            m.f64(1);
        cases.push_back({"a word's box that is no box", m.data()});
    }
    {
        WireWriter m = head(w::Kind::Search);
        m.f64(100);
        m.f64(100);
        m.u8(0);
        // Every promised hit is written, so only the bound on hits, not a short message, can
        // refuse this one.
        m.i32(qn::DocumentSession::kMaxSearchHits + 1);
        for (int i = 0; i <= qn::DocumentSession::kMaxSearchHits; ++i)
            for (int j = 0; j < 4; ++j)
                m.f64(1);
        cases.push_back({"more search hits than a page gives", m.data()});
    }
    cases.push_back({"a refusal that is none", head(w::Kind::Load, 9).data()});
    {
        WireWriter m;
        m.u8(42);
        cases.push_back({"a kind that is none", m.data()});
    }
    {
        WireWriter m = head(w::Kind::Open);
        m.u8(77); // failure
        cases.push_back({"a failure that is none", m.data()});
    }
    {
        WireWriter m = head(w::Kind::Open);
        m.u8(0);
        // The notice claims 0x7fffffff bytes where none follow.
        m.u32(0x7fffffff); // the notice's length
        cases.push_back({"a notice longer than the message", m.data()});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must decode to nothing at all, not to a partial reply.
        EXPECT_FALSE(w::decodeReply(c.bytes));
    }
}
