/*
 * Builds the preferences dialog, fills it from the stored setup info and writes it back on
 * confirm. The constructor creates the layout and zoom menus and three check boxes, lays them out
 * and wires the buttons, then calls setupData so stored values replace the initial states. Confirm
 * gathers the zoom text and three flags into SetupValues, and only after a successful write hands
 * the layout and zoom texts to ensureblock. Cancel and Escape both hide the sheet and run
 * closeClick, choosing the custom zoom-width layout runs customblock, and the history button
 * empties the shared SQL store.
 */
#include "SetupControler.h"

#include "NoticeSheet.h"
#include "SQLTool.h"
#include "ScaleCustomWindowController.h"
#include "SetupInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace qn {

const QStringList &SetupControler::zoomTexts()
{
    // The lambda runs once, on the first call, so the custom entries from
    // ScaleCustomWindowController are read only then; the four fixed labels come first and keep
    // indices 0 to 3.
    static const QStringList texts = [] {
        QStringList all{QStringLiteral("适合页面"), QStringLiteral("实际大小"), QStringLiteral("适合宽度"),
                        QStringLiteral("适合内容")};
        all << ScaleCustomWindowController::entryTexts();
        return all;
    }();
    return texts;
}

const QStringList &SetupControler::layoutTexts()
{
    // The custom zoom-width entry is built by the same function that actonclick compares against,
    // so the two texts always match.
    static const QStringList texts{QStringLiteral("单页"), QStringLiteral("双页"), customZoomWidthText()};
    return texts;
}

SetupControler::SetupControler(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("偏好设置"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(360);

    laoutBox = new QComboBox(this);
    laoutBox->addItems(layoutTexts());
    zoomBox = new QComboBox(this);
    zoomBox->addItems(zoomTexts());
    keepLocationButton = new QCheckBox(QStringLiteral("打开文档时使用默认缩放"), this);
    checkUpdateButton = new QCheckBox(QStringLiteral("自动检查更新"), this);
    keephistoryButton = new QCheckBox(QStringLiteral("保留阅读历史"), this);
    // All boxes start checked; that is what stays on screen when setupData finds no stored info
    // and returns early.
    for (QCheckBox *box : {keepLocationButton, checkUpdateButton, keephistoryButton})
        box->setChecked(true);
    clearHistoryButton = new QPushButton(QStringLiteral("清除阅读历史"), this);
    ensureButton = new QPushButton(QStringLiteral("确定"), this);
    // As the default button, confirm is what Enter triggers.
    ensureButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("页面布局："), laoutBox);
    form->addRow(QStringLiteral("默认缩放："), zoomBox);
    auto *history = new QHBoxLayout;
    history->addWidget(keephistoryButton);
    history->addStretch();
    history->addWidget(clearHistoryButton);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(ensureButton);
    auto *column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(keepLocationButton);
    column->addWidget(checkUpdateButton);
    column->addLayout(history);
    column->addSpacing(10);
    column->addLayout(buttons);

    // activated fires only when the user picks an entry, not when code sets the index, so filling
    // the menus never runs customblock. The layout menu is not restored by setupData and starts at
    // its first entry.
    connect(laoutBox, &QComboBox::activated, this, &SetupControler::actonclick);
    connect(ensureButton, &QPushButton::clicked, this, &SetupControler::ensureclick);
    connect(cancelButton, &QPushButton::clicked, this, &SetupControler::cancelclick);
    connect(clearHistoryButton, &QPushButton::clicked, this, &SetupControler::clearupHistory);

    // Must come after every control exists, since setupData writes into them.
    setupData();
}

void SetupControler::setupData()
{
    const std::optional<QVariantMap> info = readSetupInfo();
    if (!info)
        return;
    // Exact match of the stored text; a text not in the menu gives -1 and leaves the current entry
    // as it is.
    const int zoom = zoomBox->findText(info->value(setupkeys::kScale).toString(), Qt::MatchExactly);
    if (zoom >= 0)
        zoomBox->setCurrentIndex(zoom);
    keepLocationButton->setChecked(setupValueIsOn(*info, setupkeys::kKeepLocation));
    checkUpdateButton->setChecked(setupValueIsOn(*info, setupkeys::kCheckUpdate));
    keephistoryButton->setChecked(setupValueIsOn(*info, setupkeys::kKeepHistory));
}

void SetupControler::ensureclick()
{
    SetupValues values;
    values.scale = zoomBox->currentText();
    // Anything but Unchecked counts as on, so a partially checked box would be saved as true.
    values.keepLocation = keepLocationButton->checkState() != Qt::Unchecked;
    values.checkUpdate = checkUpdateButton->checkState() != Qt::Unchecked;
    values.keepHistory = keephistoryButton->checkState() != Qt::Unchecked;
    // Returning before ensureblock means the caller acts only on values that were actually saved.
    if (!writeSetupInfo(values)) {
        showNoticeSheet(this, QStringLiteral("偏好设置未能保存，请检查磁盘空间和文件权限。"));
        return;
    }
    // Texts rather than indices are passed, so the receiver matches by label.
    if (ensureblock)
        ensureblock(laoutBox->currentText(), zoomBox->currentText());
}

void SetupControler::cancelclick()
{
    hide();
    if (closeClick)
        closeClick();
}

// Escape and the window's close button call reject; sending it to cancelclick skips the base
// reject, so every way out hides the sheet and runs closeClick the same way.
void SetupControler::reject()
{
    cancelclick();
}

void SetupControler::actonclick()
{
    // Compares the text, not the index; other layout choices do nothing here, and nothing runs
    // when customblock is unset.
    if (laoutBox->currentText() == customZoomWidthText() && customblock)
        customblock();
}

void SetupControler::clearupHistory()
{
    // Runs at once, whatever the keep-history box says, and it does not save that box.
    SQLTool::sharedSQLTool().deleteAllHistoryData();
}

} // namespace qn
