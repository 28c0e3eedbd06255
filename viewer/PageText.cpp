#include "DocumentSession.h"
#include "DocumentSessionParts.h"

#include "BoundedWork.h"

#include "EngineGlobals.h"
#include "EngineLog.h"
#include "FiledMessage.h"
#include "MainThread.h"
#include "MuPageRender.h"
#include "OpeningProgress.h"
#include "Plist.h"
#include "ScreenScale.h"
#include "qn_engine.h"
#include "SaveFailures.h"
#include "SerialQueue.h"
#include "TextPageWords.h"
#include "WorkClock.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <thread>
#include <utility>
#include <vector>

namespace qn {

DocumentSession::PageRefusal DocumentSession::textRefusedByDrawing(int number)
{
    const std::lock_guard<std::mutex> lock(pagesLock_);
    const auto it = refused_.find(number);
    if (it == refused_.end())
        return PageRefusal::None;
    // The page's contents past a bound whatever is drawn of them, run for
    // longer than a turn, or ending its worker: a drawing refused only at a
    // printed sheet's size says nothing of its text.
    const PageRefusal why = it->second.holds(PageWork::Drawing, 0);
    if (why != PageRefusal::None)
        it->second.stopped(PageWork::Text, why);
    return why;
}

namespace {

// A glyph box reaches as far as its font's ascent and descent, and those of
// a symbol or Type3 font can span two lines: one such glyph in a line of
// text would stretch the line's box over its neighbours, and a mark under it
// would fall on the next line. So a line's words are cut to the line's band
// across its direction: that of its prevailing run (the font, size and
// baseline most of its characters share), from that font's own extents
// while they are a text face's. A font reaching further (more than
// kTallestAscent above or kDeepestDescent below the baseline, in em) gives
// the band of a common text face instead. A word is only ever cut, never
// stretched, and only when the middle of its glyphs lies in the band: a
// fraction's numerator, a sum's limit or a drop cap the engine puts on the
// line keeps its own box. So a press at the middle of a word's glyphs
// finds its line at least as often as with glyph boxes alone: its own box
// still holds the press, and no other box grew to take it. Lines at a
// slant keep their glyph boxes: no upright box follows them.
constexpr double kTallestAscent = 1.25;
constexpr double kDeepestDescent = 0.5;
constexpr double kTextAscent = 0.9;
constexpr double kTextDescent = 0.25;

void fitWordsToLineBand(const fz_stext_line *line, MuWord::Line &words)
{
    // "Up" across the line: the axis it runs along and its sign.
    const double upX = line->dir.y, upY = -line->dir.x;
    int axis;
    double sign;
    if (std::abs(upY) >= 0.999) {
        axis = 1;
        sign = upY > 0 ? 1 : -1;
    } else if (std::abs(upX) >= 0.999) {
        axis = 0;
        sign = upX > 0 ? 1 : -1;
    } else {
        return;
    }
    const auto up = [&](fz_point p) { return sign * (axis == 0 ? p.x : p.y); };

    struct Run {
        const fz_font *font;
        float size;
        double base, low, high;
        int count;
    };
    std::vector<Run> runs;
    for (const fz_stext_char *ch = line->first_char; ch; ch = ch->next) {
        if (ch->c == ' ' || !(ch->size > 0) || !std::isfinite(ch->size))
            continue;
        const double base = up(ch->origin);
        const fz_quad &q = ch->quad;
        const double low = std::min({up(q.ll), up(q.lr), up(q.ul), up(q.ur)});
        const double high = std::max({up(q.ll), up(q.lr), up(q.ul), up(q.ur)});
        auto same = std::find_if(runs.begin(), runs.end(), [&](const Run &r) {
            return r.font == ch->font && r.size == ch->size && std::abs(r.base - base) < 0.01 * ch->size;
        });
        if (same == runs.end()) {
            runs.push_back({ch->font, ch->size, base, low, high, 1});
        } else {
            ++same->count;
            same->low = std::min(same->low, low);
            same->high = std::max(same->high, high);
        }
    }
    if (runs.empty())
        return;
    // The first of the runs with the most characters.
    const Run &run = *std::max_element(runs.begin(), runs.end(),
                                       [](const Run &a, const Run &b) { return a.count < b.count; });
    double ascent = (run.high - run.base) / run.size;
    double descent = (run.base - run.low) / run.size;
    if (!std::isfinite(ascent) || !std::isfinite(descent) || ascent <= 0 || descent < 0 ||
        ascent > kTallestAscent || descent > kDeepestDescent) {
        ascent = kTextAscent;
        descent = kTextDescent;
    }
    const double bandLow = run.base - descent * run.size, bandHigh = run.base + ascent * run.size;
    const double from = sign > 0 ? bandLow : -bandHigh;
    const double to = sign > 0 ? bandHigh : -bandLow;
    for (MuWord &word : words) {
        const QRectF r = word.rect();
        const double low = axis == 1 ? r.top() : r.left();
        const double high = axis == 1 ? r.bottom() : r.right();
        const double centre = (low + high) / 2;
        if (!(from <= centre && centre < to))
            continue;
        const double top = std::max(low, from), bottom = std::min(high, to);
        word.setRect(axis == 1 ? QRectF(r.x(), top, r.width(), bottom - top)
                               : QRectF(top, r.y(), bottom - top, r.height()));
    }
}

} // namespace

MuWordLines wordsOfTextPage(const fz_stext_page *text, LineBands bands)
{
    MuWordLines lines;
    const fz_rect page = text->mediabox;
    lines.page = QRectF(page.x0, page.y0, page.x1 - page.x0, page.y1 - page.y0);
    int blocks = 0;
    for (const fz_stext_block *block = text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        ++blocks;
        for (const fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
            MuWord::Line words;
            words.block = blocks;
            MuWord word = MuWord::word();
            for (const fz_stext_char *ch = line->first_char; ch; ch = ch->next) {
                if (ch->c == ' ') {
                    if (!word.string().isEmpty())
                        words.append(std::exchange(word, MuWord::word()));
                    continue;
                }
                const fz_rect box = fz_rect_from_quad(ch->quad);
                word.appendChar(char32_t(ch->c), QRectF(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0));
            }
            if (!word.string().isEmpty())
                words.append(word);
            if (bands == LineBands::Fitted)
                fitWordsToLineBand(line, words);
            if (!words.isEmpty())
                lines.append(words);
        }
    }
    return lines;
}

std::shared_ptr<const MuWordLines> DocumentSession::Page::words(const std::atomic<bool> *cancel)
{
    if (words_)
        return words_;
    if (session_->heldAgainst(number_, PageWork::Text, 0) != PageRefusal::None)
        return nullptr;
    // A page refused for drawing is past its bound for text too: the same
    // contents would be run again for as long.
    if (session_->textRefusedByDrawing(number_) != PageRefusal::None)
        return nullptr;
    if (session_->remote_)
        return words_ = wordsRemote(cancel);
    WorkTurn turn(cancel, listBytes_, session_->workMemory_);
    loadInTurn();
    if (!engine_->page) {
        endTurn(turn, PageWork::Text);
        return nullptr;
    }
    checkEngineThread("fz_new_stext_page");
    fz_context *ctx = sharedEngineContext();
    fz_stext_page *text = nullptr;
    fz_device *dev = nullptr;
    fz_cookie *cookie = turn.cookie();
    const EngineResult result = engineTry(ctx, [&](fz_context *c) {
        text = fz_new_stext_page(c, fz_bound_page(c, engine_->page));
        dev = fz_new_stext_device(c, text, nullptr);
        // A page already recorded for drawing gives its text from the
        // recordings instead of interpreting its contents again.
        if (engine_->list) {
            fz_run_display_list(c, engine_->list, dev, fz_identity, fz_infinite_rect, cookie);
        } else {
            fz_run_page(c, engine_->page, dev, fz_identity, cookie);
        }
        fz_close_device(c, dev);
    });
    fz_drop_device(ctx, dev);
    // A stopped run gave part of the text: none is kept.
    if (result.ok && !turn.stopped()) {
        words_ = std::make_shared<const MuWordLines>(wordsOfTextPage(text));
        ++g_wordExtractions;
    }
    fz_drop_stext_page(ctx, text);
    endTurn(turn, PageWork::Text);
    return words_;
}

// ---------------------------------------------------------------------------
// Text search

DocumentSession::PageHits DocumentSession::searchPageText(int number, const QByteArray &utf8,
                                                          const std::atomic<bool> *cancel)
{
    PageHits hits;
    if (!remote_)
        checkEngineThread("fz_search_stext_page");
    if (number < 0 || number >= pageCount() || utf8.isEmpty())
        return hits;
    hits.refused = heldAgainst(number, PageWork::Text, 0);
    if (hits.refused == PageRefusal::None)
        hits.refused = textRefusedByDrawing(number); // see Page::words
    if (hits.refused != PageRefusal::None)
        return hits;
    if (remote_)
        return searchRemote(number, utf8, cancel);
    // The page's display list, while a view keeps it, counts against the
    // search's bound as against its text's.
    size_t held = 0;
    if (const std::shared_ptr<Page> cached = cachedPage(number))
        held = cached->listBytes_;
    fz_context *ctx = sharedEngineContext();
    fz_page *page = nullptr;
    fz_stext_page *text = nullptr;
    fz_device *dev = nullptr;
    fz_quad quads[kMaxSearchHits];
    int count = 0;
    fz_rect bounds{};
    WorkTurn turn(cancel, held, workMemory_);
    fz_cookie *cookie = turn.cookie();
    const EngineResult result = engineTry(ctx, [&](fz_context *c) {
        page = fz_load_page(c, doc_, number);
        bounds = fz_bound_page(c, page);
        text = fz_new_stext_page(c, bounds);
        dev = fz_new_stext_device(c, text, nullptr);
        fz_run_page(c, page, dev, fz_identity, cookie);
        fz_close_device(c, dev);
        // A stopped run gave part of the text: it is not searched.
        if (!cookie->abort)
            count = fz_search_stext_page(c, text, utf8.constData(), nullptr, quads, kMaxSearchHits);
    });
    fz_drop_device(ctx, dev); // never throws; null is allowed
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
    if (turn.stopped()) {
        hits.refused = turn.refusal();
        if (hits.refused != PageRefusal::None)
            refuse(number, PageWork::Text, hits.refused);
        return hits;
    }
    ranWhole(number, PageWork::Text);
    if (!result.ok)
        return hits;
    hits.pageSize = QSizeF(double(bounds.x1 - bounds.x0), double(bounds.y1 - bounds.y0));
    count = std::clamp(count, 0, kMaxSearchHits);
    hits.boxes.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const fz_rect r = fz_rect_from_quad(quads[i]);
        // Page units from the page's top left, as the page views draw it.
        hits.boxes.emplace_back(double(r.x0 - bounds.x0), double(r.y0 - bounds.y0), double(r.x1 - r.x0),
                                double(r.y1 - r.y0));
    }
    return hits;
}

} // namespace qn
