#pragma once

#include <QString>

#include <array>
#include <optional>

namespace qn {

class MuPostilConfig;

// One button of the annotation toolbar, in toolbar order.
struct NoteToolButtonEntry {
    const char *property;      // the toolbar's member name
    const char *caption;       // shown beside the icon
    const char *imageStem;     // "<stem>_normal.png" and "<stem>_select.png"
    const char *reportedName;  // the name a click reports
    const char *selectionName; // the name selectButtonType() knows it by
    bool isTool;               // one of the seven mutually exclusive tools
};

// The ten buttons: import, export, save, then the seven tools.
const std::array<NoteToolButtonEntry, 10> &noteToolButtons();

// The shape words of the shape palette, in button order.
inline constexpr std::array<const char *, 4> kShapeWords = {"rectpostil", "circlepostil", "straightLinePostil",
                                                            "arrowLinePostil"};
// The shape button of a word; any other word is the rectangle (0).
int shapeIndexOfWord(const QString &word);
// The word of a shape button; any index but 1 to 3 is the rectangle.
QString shapeWordAt(int index);
// The tool code of a shape word: 4, 8, 16 or 32; any other word 4.
unsigned toolCodeOfShapeWord(const QString &word);

// What the annotation tools show, and the current tool code: the part of
// a document's tool state that a toolbar press changes.
struct NoteToolState {
    bool toolbarShown = false;
    bool colorShown = false;
    bool strokeShown = false;
    bool shapeShown = false;
    unsigned toolCode = 0;

    bool operator==(const NoteToolState &) const = default;
};

enum class NoteToolCommand { None, Import, Export, Save };

struct NoteToolPressResult {
    NoteToolState state;
    NoteToolCommand command = NoteToolCommand::None;
};

// A toolbar press: the button's new selected flag and reported name, with
// the shape palette's current shape word. Import runs on every press and
// changes nothing else; export and save show the colour palette and keep
// the tool code; a tool shows its palette (unless it already shows) and
// sets its code; a release hides the palettes and clears the code.
NoteToolPressResult pressNoteTool(const NoteToolState &state, bool selected, const QString &name,
                                  const QString &shapeWord);

// printf's "%.<decimals>f" of the value, whatever the locale.
QString fixedText(double value, int decimals);

// The pages' cursor is the pen only while the code is exactly the pen's.
bool showsPenCursor(unsigned toolCode);

// A palette change written into the style of the current tool: the colour
// as given, the opacity as "%.2f" and, when given and the tool has one,
// the width as "%.1f". With no tool, or a code that names none, nothing
// changes. The note's drag flag does not hide the note.
void savePaletteValues(MuPostilConfig &config, const QString &color, double opacity, std::optional<double> width);

} // namespace qn
