#pragma once

#include <QString>

namespace qn {

// Codes of the annotation tools. Each is one bit; kNoteDrag is added to
// kNote while the user drags over text in note mode.
enum PostilConfigType : unsigned {
    kPostilNone = 0,
    kPostilPen = 1,
    kPostilRectangle = 4,
    kPostilEllipse = 8,
    kPostilStraightLine = 16,
    kPostilArrowLine = 32,
    kPostilNote = 64,
    kPostilNoteDrag = 128,
    kPostilUnderline = 256,
    kPostilHighlight = 512,
    kPostilWavyLine = 1024,
    kPostilStrikeOut = 2048,
};

// The one process-wide annotation tool state: the current tool and the
// style each tool gives the annotations it makes. Memory only: every
// launch starts from the defaults, so a style chosen in one tab holds in
// every tab until the application quits. Main thread only.
class MuPostilConfig {
public:
    // The one state, made with the defaults on first use. It cannot be
    // copied: every holder shares it.
    static MuPostilConfig &defaultConfig();

    MuPostilConfig(const MuPostilConfig &) = delete;
    MuPostilConfig &operator=(const MuPostilConfig &) = delete;

    // Back to the defaults (tool 0).
    void init();

    unsigned postilConfigType() const { return postilConfigType_; }
    void setPostilConfigType(unsigned type) { postilConfigType_ = type; }

#define QN_POSTIL_STYLE(name, setter)                                  \
    QString name() const { return name##_; }                          \
    void setter(const QString &value) { name##_ = value; }
    QN_POSTIL_STYLE(strokesColorStr, setStrokesColorStr)
    QN_POSTIL_STYLE(strokesWidthStr, setStrokesWidthStr)
    QN_POSTIL_STYLE(strokesOpacityStr, setStrokesOpacityStr)
    QN_POSTIL_STYLE(shapeLineColorStr, setShapeLineColorStr)
    QN_POSTIL_STYLE(shapeLineWidthStr, setShapeLineWidthStr)
    QN_POSTIL_STYLE(shapeLineOpacityStr, setShapeLineOpacityStr)
    QN_POSTIL_STYLE(normalColorStr, setNormalColorStr)
    QN_POSTIL_STYLE(normalOpacityStr, setNormalOpacityStr)
    QN_POSTIL_STYLE(underlineColorStr, setUnderlineColorStr)
    QN_POSTIL_STYLE(underlineOpacityStr, setUnderlineOpacityStr)
    QN_POSTIL_STYLE(highlightColorStr, setHighlightColorStr)
    QN_POSTIL_STYLE(highlightOpacityStr, setHighlightOpacityStr)
    QN_POSTIL_STYLE(wavylineColorStr, setWavylineColorStr)
    QN_POSTIL_STYLE(wavylineOpacityStr, setWavylineOpacityStr)
    QN_POSTIL_STYLE(deletelineColorStr, setDeletelineColorStr)
    QN_POSTIL_STYLE(deletelineOpacityStr, setDeletelineOpacityStr)
    QN_POSTIL_STYLE(noteColorStr, setNoteColorStr)
    QN_POSTIL_STYLE(noteOpacityStr, setNoteOpacityStr)
#undef QN_POSTIL_STYLE

private:
    MuPostilConfig() { init(); }

    unsigned postilConfigType_ = kPostilNone;
    QString strokesColorStr_;
    QString strokesWidthStr_;
    QString strokesOpacityStr_;
    QString shapeLineColorStr_;
    QString shapeLineWidthStr_;
    QString shapeLineOpacityStr_;
    QString normalColorStr_;
    QString normalOpacityStr_;
    QString underlineColorStr_;
    QString underlineOpacityStr_;
    QString highlightColorStr_;
    QString highlightOpacityStr_;
    QString wavylineColorStr_;
    QString wavylineOpacityStr_;
    QString deletelineColorStr_;
    QString deletelineOpacityStr_;
    QString noteColorStr_;
    QString noteOpacityStr_;
};

} // namespace qn
