/*
 * Builds the menu bar in one pass and keeps its items as QPointer outlets, which become null if an
 * action is deleted. build makes each menu through a helper that also records it in menus in
 * creation order. documentItems and allItems flatten the outlets into the fixed order MenuState
 * uses, and menuOf maps each position in that order to the index of the menu holding it. The
 * leave-full-screen action belongs to the bar but sits in no menu.
 */
#include "MainMenu.h"

#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace qn {

QList<QAction *> MainMenu::documentItems() const
{
    // This order is a contract: the scale items are deliberately not in numeric order (25, 50, 75,
    // 100, 12.5, 125…), and reordering shifts every index that MenuState and menuOf use.
    return {closeItem,     printItem,        pdfInfoItem,      saveItem,        saveAsItem,        prevPageItem,
            nextPageItem,  firstPageItem,    theLastPageItem,  gotoPageItem,    prevPageViewItem,  nextPageViewItem,
            searchItem,    adaptPageItem,    adaptActualSizeItem, adaptWidthItem, adaptContentItem, adaptFullScreenItem,
            adaptCustomZoomItem, scale25Item, scale50Item,     scale75Item,     scale100Item,      scale12o5Item,
            scale125Item,  scale150Item,     scale200Item,     scale400Item,    scale800Item,      scale8o33Item,
            scale1600Item, scale3200Item,    scale6400Item,    zoomInItem,      zoomOutItem};
}

QList<QAction *> MainMenu::allItems() const
{
    QList<QAction *> all = documentItems();
    // These twelve follow the 35 document items. menuOf reads this list up to MenuState::kItems,
    // so it must hold at least that many entries.
    all << singlePageItem << doublePageItem << hiddenSidebarItem << addCollectionItem << deleteCollectionItem
        << showCollectionItem << vipItem << maxSizeItem << catalogItem << notelistItem << bookmarkItem << copyItem;
    return all;
}

std::array<std::size_t, MenuState::kItems> MainMenu::menuOf() const
{
    // Zero-initialised, so an item found in no menu reports 0, the same index as the first menu.
    std::array<std::size_t, MenuState::kItems> of{};
    const QList<QAction *> items = allItems();
    for (std::size_t i = 0; i < MenuState::kItems; ++i) {
        // Every menu is scanned without stopping, so an item in several menus gets the last one.
        // Menus are made as file 0, edit 1, view 2, scale 3, go 4, so scale100Item maps to 3 and
        // prevPageItem to 4; the view menu lists only the submenu's own action.
        for (qsizetype m = 0; m < menus.size(); ++m) {
            if (menus.at(m)->actions().contains(items.at(qsizetype(i))))
                of[i] = std::size_t(m);
        }
    }
    return of;
}

MainMenu MainMenu::build()
{
    MainMenu m;
    m.bar = new QMenuBar;
    // A null parent adds a top-level menu on the bar, otherwise a submenu; either way it is
    // appended to menus, which fixes the indices menuOf reports.
    auto addMenu = [&m](QMenu *parent, const char *title) {
        QMenu *menu = parent ? parent->addMenu(QString::fromUtf8(title)) : m.bar->addMenu(QString::fromUtf8(title));
        m.menus << menu;
        return menu;
    };
    // An empty key sequence leaves the item without a shortcut.
    auto item = [](QMenu *menu, const char *title, QKeySequence keys = {}) {
        QAction *a = menu->addAction(QString::fromUtf8(title));
        if (!keys.isEmpty())
            a->setShortcut(keys);
        return QPointer<QAction>(a);
    };

    QMenu *file = addMenu(nullptr, "文件");
    m.openItem = item(file, "打开…", QKeySequence(Qt::CTRL | Qt::Key_O));
    m.closeItem = item(file, "关闭标签", QKeySequence(Qt::CTRL | Qt::Key_W));
    m.saveItem = item(file, "保存", QKeySequence(Qt::CTRL | Qt::Key_S));
    m.saveAsItem = item(file, "另存为…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    file->addSeparator();
    m.printItem = item(file, "打印…", QKeySequence(Qt::CTRL | Qt::Key_P));
    m.pdfInfoItem = item(file, "文档属性", QKeySequence(Qt::CTRL | Qt::Key_I));
    file->addSeparator();
    m.optionItem = item(file, "偏好设置…", QKeySequence(Qt::CTRL | Qt::Key_Comma));
    file->addSeparator();
    m.quitItem = item(file, "退出", QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu *edit = addMenu(nullptr, "编辑");
    // Disabled without a selection, so a field with the focus keeps Ctrl+C
    // (a line edit takes it first anyway).
    m.copyItem = item(edit, "复制", QKeySequence::Copy);
    m.searchItem = item(edit, "查找…", QKeySequence(Qt::CTRL | Qt::Key_F));

    QMenu *view = addMenu(nullptr, "视图");
    m.singlePageItem = item(view, "单页");
    m.singlePageItem->setCheckable(true);
    m.doublePageItem = item(view, "双页");
    m.doublePageItem->setCheckable(true);
    view->addSeparator();
    // The side panel's tabs, titled as its segments are.
    m.catalogItem = item(view, "目录");
    m.notelistItem = item(view, "笔记");
    m.bookmarkItem = item(view, "收藏夹");
    m.hiddenSidebarItem = item(view, "隐藏侧边栏");
    view->addSeparator();
    m.adaptPageItem = item(view, "适合页面");
    m.adaptActualSizeItem = item(view, "实际大小", QKeySequence(Qt::CTRL | Qt::Key_0));
    m.adaptWidthItem = item(view, "适合宽度");
    m.adaptContentItem = item(view, "适合内容");
    m.adaptFullScreenItem = item(view, "全屏阅读");
    m.adaptCustomZoomItem = item(view, "自定义缩放…");
    // The submenu lists its entries in ascending order, unlike documentItems.
    QMenu *scale = addMenu(view, "缩放比例");
    m.scale8o33Item = item(scale, "8.33%");
    m.scale12o5Item = item(scale, "12.5%");
    m.scale25Item = item(scale, "25%");
    m.scale50Item = item(scale, "50%");
    m.scale75Item = item(scale, "75%");
    m.scale100Item = item(scale, "100%");
    m.scale125Item = item(scale, "125%");
    m.scale150Item = item(scale, "150%");
    m.scale200Item = item(scale, "200%");
    m.scale400Item = item(scale, "400%");
    m.scale800Item = item(scale, "800%");
    m.scale1600Item = item(scale, "1600%");
    m.scale3200Item = item(scale, "3200%");
    m.scale6400Item = item(scale, "6400%");
    m.zoomInItem = item(view, "放大", QKeySequence(Qt::CTRL | Qt::Key_Plus));
    // Plus is shifted on most layouts: Ctrl+= zooms in too.
    m.zoomInItem->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    m.zoomOutItem = item(view, "缩小", QKeySequence(Qt::CTRL | Qt::Key_Minus));

    QMenu *go = addMenu(nullptr, "转到");
    m.prevPageItem = item(go, "上一页");
    m.nextPageItem = item(go, "下一页");
    m.firstPageItem = item(go, "第一页", QKeySequence(Qt::Key_Home));
    m.theLastPageItem = item(go, "最后一页", QKeySequence(Qt::Key_End));
    m.prevPageViewItem = item(go, "上一屏", QKeySequence(Qt::Key_PageUp));
    m.nextPageViewItem = item(go, "下一屏", QKeySequence(Qt::Key_PageDown));
    m.gotoPageItem = item(go, "转到页码…", QKeySequence(Qt::CTRL | Qt::Key_G));

    QMenu *collect = addMenu(nullptr, "收藏夹");
    m.addCollectionItem = item(collect, "添加到收藏夹", QKeySequence(Qt::CTRL | Qt::Key_D));
    m.deleteCollectionItem = item(collect, "从收藏夹删除");
    m.showCollectionItem = item(collect, "显示收藏夹");

    QMenu *window = addMenu(nullptr, "窗口");
    m.maxSizeItem = item(window, "进入全屏", QKeySequence(Qt::Key_F11));
    m.minSizeItem = item(window, "最小化");
    m.reductionItem = item(window, "缩放窗口");
    m.windowCloseItem = item(window, "关闭窗口");
    // Created disabled, so at launch F11 reaches only maxSizeItem; two enabled actions sharing F11
    // would make Qt treat the key as ambiguous. It is parented to the bar and added to no menu, so
    // menus and menuOf never see it.
    m.leaveFullScreenItem = new QAction(QStringLiteral("退出全屏"), m.bar);
    m.leaveFullScreenItem->setShortcut(QKeySequence(Qt::Key_F11));
    m.leaveFullScreenItem->setEnabled(false);

    QMenu *help = addMenu(nullptr, "帮助");
    m.vipItem = item(help, "会员");
    m.checkUpdateItem = item(help, "检查更新");
    help->addSeparator();
    m.websiteItem = item(help, "访问官网");
    m.helpPageItem = item(help, "帮助与反馈");
    m.handbookItem = item(help, "用户手册");
    help->addSeparator();
    m.exportLogItem = item(help, "导出日志…");
    m.cachePathItem = item(help, "缓存路径");
    // Returned by value: the outlets and the bar pointer are copied, and the bar still has no
    // parent.
    return m;
}

} // namespace qn
