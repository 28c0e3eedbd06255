#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "pdf_fixture.h"

#include <initializer_list>
#include <memory>
#include <vector>

class QPrinter;

namespace qn {
class DocumentSession;
class MuDocumentController;
}

namespace qn::test {

// A PDF of blank pages of the given sizes, written through the engine.
QString writePdfPages(const QString &path, const std::vector<QSizeF> &sizes);
// The same size n times.
QString writePdfPages(const QString &path, int n, QSizeF size);
// A PDF of drawn pages (see pdf_fixture.h), written through the engine.
QString writeDrawnPdf(const QString &path, const std::vector<qn_fx_drawn_page> &pages);
// The session of the document at path, opened as a tab opens it; null
// when it does not open.
std::shared_ptr<DocumentSession> openSession(const QString &path);
// A high-resolution printer that writes a PDF to file.
std::shared_ptr<QPrinter> pdfPrinter(const QString &file);

// "screenInfo.plist" with the document area, as the main window writes it.
void writeScreenInfo(double width, double height);
// "setupInfo.plist" as the preferences sheet writes it; an empty map
// removes the file.
void writeSetupInfo(const QVariantMap &values);
// "pageSize.plist" of a document folder in the cache folder.
void writePageSizes(const QString &key, const std::vector<QSizeF> &sizes);

// Shows the controller's view at a size whose document area is exactly
// width x height.
void showWithArea(MuDocumentController *controller, int width, int height);
// Waits until the controller's opening turn has a result and has been taken
// in (or has failed); false on time-out.
bool waitForOpen(MuDocumentController *controller, int timeoutMs = 180000);

// A small disk of its own (a 1 MB memory filesystem) mounted on a folder,
// made first when missing, where the system lets this process mount one
// (root): the folder can then be made read-only or filled as a user's
// disk is. Unmounted when this goes.
class MountedDisk {
public:
    explicit MountedDisk(const QString &folder);
    ~MountedDisk();
    MountedDisk(const MountedDisk &) = delete;
    MountedDisk &operator=(const MountedDisk &) = delete;
    bool mounted() const { return mounted_; }
    // Whether it could; every write there then fails with EROFS.
    bool makeReadOnly();
    // Fills it with one file until the system says it is full; whether it
    // did. Writes there then fail with ENOSPC.
    bool fill();
    // Writable again, its filling taken away; whether it could.
    bool makeWritable();

private:
    const QByteArray folder_;
    bool mounted_ = false;
};

// The "%f" texts of the layout's tables for these values.
QStringList tableTexts(std::initializer_list<double> values);
// The bytes the heap has handed out and not had back, mapped blocks included.
size_t heapInUse();

} // namespace qn::test
