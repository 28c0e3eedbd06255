/*
 * Holds the annotation toolbar's button table and the pure logic behind a press. pressNoteTool
 * takes the toolbar state, whether the button is now selected and its name, and returns the next
 * state plus a command to run, if any. The shape button finds its tool code through a shape word,
 * whose index into kShapeWords picks from a parallel code list. savePaletteValues writes a chosen
 * colour, opacity and optional width, as fixed-point text, into the config fields of the current
 * tool.
 */
#include "NoteToolTable.h"

#include "MuPostilConfig.h"

#include <charconv>

namespace qn {

const std::array<NoteToolButtonEntry, 10> &noteToolButtons()
{
    static const std::array<NoteToolButtonEntry, 10> buttons = {{
        {"importButton", "导入", "import_tool", "importNotesButton", "importButtonButton", false},
        {"exportButton", "导出", "export_tool", "exportNotesButton", "exportButton", false},
        {"saveNoteButton", "保存", "save_tool", "saveNoteButton", "saveNoteButton", false},
        {"highlightButton", "高亮", "highlight_tool", "highlightButton", "highlightButton", true},
        {"underlineButton", "下划线", "underline_tool", "underlineButton", "underlineButton", true},
        {"deletelineButton", "删除线", "deleteline_tool", "deletelineButton", "deletelineButton", true},
        {"wavylineButton", "波浪线", "wavyline_tool", "wavylineButton", "wavylineButton", true},
        {"penButton", "画笔", "pen_tool", "penButton", "penButton", true},
        {"shapeButton", "形状", "shape_tool", "shapeButton", "shapeButton", true},
        {"noteButton", "笔记", "note_tool", "noteButton", "noteButton", true},
    }};
    return buttons;
}

// An unknown word gives index 0, the same as the first shape word.
int shapeIndexOfWord(const QString &word)
{
    for (int i = 0; i < int(kShapeWords.size()); ++i) {
        if (word == QLatin1String(kShapeWords[i]))
            return i;
    }
    return 0;
}

// An index outside 1..3 falls back to word 0, so shapeWordAt(7) and shapeWordAt(-1) both give the
// first word.
QString shapeWordAt(int index)
{
    return QLatin1String(kShapeWords[index >= 1 && index <= 3 ? index : 0]);
}

unsigned toolCodeOfShapeWord(const QString &word)
{
    // Listed in shape-word index order: the word at index i of kShapeWords gets codes[i].
    static constexpr unsigned codes[] = {kPostilRectangle, kPostilEllipse, kPostilStraightLine, kPostilArrowLine};
    return codes[shapeIndexOfWord(word)];
}

namespace {

enum class Palette { Color, Stroke, Shape };

// The tool code a selected press sets; nothing for the commands.
std::optional<unsigned> toolCodeOfPress(const QString &name, const QString &shapeWord)
{
    static const struct {
        const char *name;
        unsigned code;
    } codes[] = {
        {"highlightButton", kPostilHighlight}, {"underlineButton", kPostilUnderline},
        {"deletelineButton", kPostilStrikeOut}, {"wavylineButton", kPostilWavyLine},
        {"penButton", kPostilPen},              {"noteButton", kPostilNote},
    };
    // Export and save give nothing, so the current tool code stays. Names outside the table give
    // kPostilNone.
    if (name == QLatin1String("exportNotesButton") || name == QLatin1String("saveNoteButton"))
        return std::nullopt;
    if (name == QLatin1String("shapeButton"))
        return toolCodeOfShapeWord(shapeWord);
    for (const auto &entry : codes) {
        if (name == QLatin1String(entry.name))
            return entry.code;
    }
    return kPostilNone;
}

// Returns a reference into state, so the caller can both test and set one palette's flag; Color is
// the fallback.
bool &shown(NoteToolState &state, Palette palette)
{
    switch (palette) {
    case Palette::Stroke:
        return state.strokeShown;
    case Palette::Shape:
        return state.shapeShown;
    case Palette::Color:
        break;
    }
    return state.colorShown;
}

} // namespace

NoteToolPressResult pressNoteTool(const NoteToolState &state, bool selected, const QString &name,
                                  const QString &shapeWord)
{
    NoteToolPressResult result{state, NoteToolCommand::None};
    NoteToolState &next = result.state;
    // Importing is a command, not a mode: every press imports.
    if (name == QLatin1String("importNotesButton")) {
        result.command = NoteToolCommand::Import;
        return result;
    }
    next.toolbarShown = true;
    // Deselecting any button hides all three palettes and clears the tool.
    if (!selected) {
        next.colorShown = next.strokeShown = next.shapeShown = false;
        next.toolCode = kPostilNone;
        return result;
    }

    const Palette palette = name == QLatin1String("penButton")     ? Palette::Stroke
                            : name == QLatin1String("shapeButton") ? Palette::Shape
                                                                   : Palette::Color;
    // Only one palette shows at a time. For example, pressing penButton while the colour palette
    // is up hides it and shows the stroke one; pressing it again leaves the flags as they are.
    if (!shown(next, palette)) {
        next.colorShown = next.strokeShown = next.shapeShown = false;
        shown(next, palette) = true;
    }
    if (name == QLatin1String("exportNotesButton"))
        result.command = NoteToolCommand::Export;
    else if (name == QLatin1String("saveNoteButton"))
        result.command = NoteToolCommand::Save;
    // The code is empty only for export and save. For example, shapeButton with an unknown shape
    // word sets the code of the first shape.
    if (const std::optional<unsigned> code = toolCodeOfPress(name, shapeWord))
        next.toolCode = *code;
    return result;
}

QString fixedText(double value, int decimals)
{
    char buf[64];
    // std::to_chars writes '.' whatever the locale, so 0.5 with 2 decimals gives "0.50". A value
    // too long for the buffer fails and gives an empty string.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return res.ec == std::errc() ? QString::fromLatin1(buf, res.ptr - buf) : QString();
}

bool showsPenCursor(unsigned toolCode)
{
    return toolCode == kPostilPen;
}

void savePaletteValues(MuPostilConfig &config, const QString &color, double opacity, std::optional<double> width)
{
    const unsigned code = config.postilConfigType();
    const QString opacityText = fixedText(opacity, 2);
    // Opacity is written with two decimals and width with one. A width is stored only for the pen
    // and the four shapes.
    const std::optional<QString> widthText =
        width ? std::optional<QString>(fixedText(*width, 1)) : std::nullopt;
    // The branches are tested in this order, so a code with several bits set goes to the first
    // match, pen first.
    if (code & kPostilPen) {
        config.setStrokesColorStr(color);
        config.setStrokesOpacityStr(opacityText);
        if (widthText)
            config.setStrokesWidthStr(*widthText);
    } else if (code & (kPostilRectangle | kPostilEllipse | kPostilStraightLine | kPostilArrowLine)) {
        config.setShapeLineColorStr(color);
        config.setShapeLineOpacityStr(opacityText);
        if (widthText)
            config.setShapeLineWidthStr(*widthText);
    } else if (code & kPostilNote) {
        config.setNoteColorStr(color);
        config.setNoteOpacityStr(opacityText);
    } else if (code & kPostilUnderline) {
        config.setUnderlineColorStr(color);
        config.setUnderlineOpacityStr(opacityText);
    } else if (code & kPostilHighlight) {
        config.setHighlightColorStr(color);
        config.setHighlightOpacityStr(opacityText);
    } else if (code & kPostilWavyLine) {
        config.setWavylineColorStr(color);
        config.setWavylineOpacityStr(opacityText);
    } else if (code & kPostilStrikeOut) {
        config.setDeletelineColorStr(color);
        config.setDeletelineOpacityStr(opacityText);
    }
}

} // namespace qn
