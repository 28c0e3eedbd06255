#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace qn {

// Temporary placeholder for the header bar (search field, open, cloud and
// user buttons), with only what the main window's set-up uses; the header
// bar's own issue replaces it.
class HeadView : public QWidget {
    Q_OBJECT
public:
    explicit HeadView(QWidget *parent = nullptr);

    std::function<void(bool isEmpty, const QString &text)> TFblock;
    std::function<void(int tag)> menublock;
    std::function<void(const QString &address)> openblock;
    bool isSearching = false;

    QLineEdit *searchField() const { return searchField_; }
    QPushButton *userbutton() const { return userbutton_; }
    void showUserButton();
    void hiddenUserButton();

private:
    QLineEdit *searchField_;
    QPushButton *userbutton_;
};

} // namespace qn
