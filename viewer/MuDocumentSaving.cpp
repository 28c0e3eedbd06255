// The document controller's saving and printing: a copy of a local file,
// an online document packed as ".xdf", and every page printed on a sheet of
// its own; the progress panel these long jobs show and the message sheet.
#include "MuDocumentController.h"

#include "DocumentSaving.h"
#include "FilePanels.h"
#include "HttpTool.h"
#include "MuPrintPreview.h"
#include "MuPrintView.h"
#include "NoticeSheet.h"
#include "PXMProgressView.h"
#include "RefusedPages.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

namespace qn {
namespace {

constexpr int kProgressWidth = 300;
constexpr int kProgressHeight = 100;

QString savePanelMessage()
{
    return QStringLiteral("Choose the path to save the document");
}

// A window-modal save panel proposing `name`, offering files of `suffix`
// first and any other type too.
QFileDialog *makeSavePanel(QWidget *window, const QString &name, const QString &suffix)
{
    auto *panel = new QFileDialog(window);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setWindowTitle(savePanelTitle());
    // The message the panel shows beside where it saves.
    panel->setLabelText(QFileDialog::LookIn, savePanelMessage());
    panel->setNameFilters({QStringLiteral("%1 (*.%1)").arg(suffix), QStringLiteral("* (*)")});
    panel->setDefaultSuffix(suffix);
    panel->selectFile(name);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    return panel;
}

} // namespace

// ---------------------------------------------------------------------------
// The message sheet and the progress panel

void MuDocumentController::showAlert(const QString &text)
{
    alertSheet = showNoticeSheet(view_, text);
}

QString MuDocumentController::errorDescription(const HttpError &error)
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(error.domain).arg(error.code).arg(error.message);
}

PXMProgressView *MuDocumentController::showProgressView(std::function<void()> cancel)
{
    QWidget *root = view();
    if (!progressView)
        progressView = new PXMProgressView(root);
    progressView->setGeometry(root->width() / 2 - kProgressWidth / 2, root->height() / 2 - kProgressHeight / 2,
                              kProgressWidth, kProgressHeight);
    progressView->progressIndicator()->setDoubleValue(0);
    progressView->setCancelBlock(std::move(cancel));
    progressView->show();
    progressView->raise();
    return progressView;
}

void MuDocumentController::hideProgressView()
{
    if (!progressView)
        return;
    progressView->setCancelBlock({});
    progressView->hide();
}

bool MuDocumentController::busySavingOrPrinting() const
{
    return (saveJob_ && saveJob_->running()) || printing_ || fetchingWhole_;
}

// Fetches every head and page piece behind the progress panel (the piece
// chain shows and takes down the panel), then runs `then`.
void MuDocumentController::completeDocument(const std::function<void()> &then, bool fullDescription)
{
    fetchingWhole_ = true;
    QPointer<MuDocumentController> self(this);
    loadAllPieces(
        true,
        [self, then] {
            if (!self)
                return;
            self->fetchingWhole_ = false;
            then();
        },
        [self, fullDescription](const HttpError &error) {
            if (!self)
                return;
            self->fetchingWhole_ = false;
            // Saving shows the error with its domain and code, printing its
            // message alone.
            self->showAlert(fullDescription ? errorDescription(error) : error.message);
        });
}

// ---------------------------------------------------------------------------
// Saving

void MuDocumentController::saveFileWithToolView(MuToolView *)
{
    saveFile();
}

void MuDocumentController::saveFilePageView(MuPageView *)
{
    saveFile();
}

void MuDocumentController::saveFile()
{
    // Only an open document knows its file or folder.
    if (busySavingOrPrinting() || !docRef)
        return;
    if (typeString != kDocumentLocal) {
        saveXDFFile();
        return;
    }
    // The record names the document; before it is read, the file does.
    const QFileInfo file(filePath);
    QString name = file.completeBaseName();
    QString format = file.suffix();
    QString source = filePath;
    if (collectionFileModel) {
        name = collectionFileModel->fileName.value_or(name);
        format = collectionFileModel->fileFormat.value_or(format);
        source = collectionFileModel->fileRealPath.value_or(source);
    }
    format = format.toLower();
    QFileDialog *panel = makeSavePanel(view()->window(), QStringLiteral("%1.%2").arg(name, format), format);
    savePanel = panel;
    QPointer<MuDocumentController> self(this);
    connect(panel, &QFileDialog::finished, this, [self, panel, source](int result) {
        const QStringList chosen = panel->selectedFiles();
        if (!self || result != QDialog::Accepted || chosen.isEmpty())
            return;
        const QString target = chosen.first();
        self->runSave([source, target](const std::atomic<bool> &cancelled, const DocumentSaving::Progress &progress) {
            return DocumentSaving::copyFile(source, target, cancelled, progress);
        });
    });
    panel->open();
}

void MuDocumentController::saveXDFFile()
{
    saveXDFFileOfVIP();
}

void MuDocumentController::saveXDFFileOfVIP()
{
    QPointer<MuDocumentController> self(this);
    completeDocument(
        [self] {
            if (self)
                self->saveXDFFileAfterDownload();
        },
        true);
}

void MuDocumentController::saveXDFFileAfterDownload()
{
    QString name = titlestr.isEmpty() ? key : titlestr;
    if (collectionFileModel && collectionFileModel->fileName)
        name = *collectionFileModel->fileName;
    const QString folder = QFileInfo(filePath).path();
    QFileDialog *panel = makeSavePanel(view()->window(), name + QStringLiteral(".xdf"), QStringLiteral("xdf"));
    savePanel = panel;
    QPointer<MuDocumentController> self(this);
    connect(panel, &QFileDialog::finished, this, [self, panel, folder](int result) {
        const QStringList chosen = panel->selectedFiles();
        if (!self || result != QDialog::Accepted || chosen.isEmpty())
            return;
        const QString target = chosen.first();
        self->runSave([folder, target](const std::atomic<bool> &cancelled, const DocumentSaving::Progress &progress) {
            return DocumentSaving::packFolder(folder, target, cancelled, progress);
        });
    });
    panel->open();
}

// The copy or the pack runs off the main thread behind the progress panel,
// whose cancel button stops it; a failure shows its reason.
void MuDocumentController::runSave(DocumentSaving::Job::Work work)
{
    QPointer<MuDocumentController> self(this);
    showProgressView([self] {
        if (self && self->saveJob_)
            self->saveJob_->cancel();
    });
    saveJob_ = std::make_shared<DocumentSaving::Job>(
        std::move(work), this,
        [self](double fraction) {
            if (self && self->progressView)
                self->progressView->progressIndicator()->setDoubleValue(fraction);
        },
        [self](const DocumentSaving::Outcome &outcome) {
            if (!self)
                return;
            self->hideProgressView();
            if (outcome.kind == DocumentSaving::Outcome::Failed)
                self->showAlert(outcome.reason);
        });
}

// ---------------------------------------------------------------------------
// Printing

void MuDocumentController::printPDFFileWithPath(const QString &, MuToolView *)
{
    printPDFFile();
}

void MuDocumentController::printPDFPageView(MuPageView *)
{
    printPDFFile();
}

void MuDocumentController::printPDFFile()
{
    if (busySavingOrPrinting() || !docRef)
        return;
    if (typeString == kDocumentLocal) {
        printPDF();
        return;
    }
    QPointer<MuDocumentController> self(this);
    completeDocument(
        [self] {
            if (self)
                self->printPDF();
        },
        false);
}

void MuDocumentController::printPDF()
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setPageOrientation(printOrientation(layout.firstPageWidth, layout.firstPageHeight));
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    printer->setFromTo(0, 0);

    auto *dialog = new QPrintDialog(printer.get(), view()->window());
    dialog->setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies |
                       QAbstractPrintDialog::PrintShowPageSize | QAbstractPrintDialog::PrintToFile);
    dialog->setMinMax(1, std::max(1, layout.pageCount));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    printPanel = dialog;
    // The preview shows the same sheets with the dialog's settings.
    auto preview = std::make_shared<bool>(false);
    if (auto *buttons = dialog->findChild<QDialogButtonBox *>()) {
        QPushButton *button = buttons->addButton(QStringLiteral("预览"), QDialogButtonBox::ActionRole);
        connect(button, &QPushButton::clicked, dialog, [dialog, preview] {
            *preview = true;
            dialog->accept();
        });
    }
    QPointer<MuDocumentController> self(this);
    connect(dialog, &QDialog::finished, this, [self, printer, preview](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        if (*preview)
            self->previewPages(printer);
        else
            self->printPages(printer);
    });
    dialog->open();
}

void MuDocumentController::printPages(std::shared_ptr<QPrinter> printer)
{
    if (busySavingOrPrinting() || !docRef)
        return;
    // The job goes with the tab: closing it stops the job and leaves no
    // file. The window answers meanwhile, the sheets painted on the job's
    // own thread; the panel's cancel stops the page on the engine at its
    // next step, and the panel goes once the sheet in hand is put down.
    QPointer<MuPrintView> job = new MuPrintView(docRef, this);
    QPointer<MuDocumentController> self(this);
    showProgressView([job] {
        if (job)
            job->cancel();
    });
    printing_ = true;
    job->printPages(
        printer,
        [self](double fraction) {
            if (self && self->progressView)
                self->progressView->progressIndicator()->setDoubleValue(fraction);
        },
        [self, job, printer](bool) {
            if (!self || !job)
                return;
            const std::vector<int> skipped = job->skippedPages();
            const QString failure = job->failure();
            job->deleteLater();
            self->printing_ = false;
            self->hideProgressView();
            // Nothing was printed: that outweighs the pages passed over.
            if (!failure.isEmpty())
                self->showAlert(failure);
            else if (!skipped.empty())
                self->showAlert(skippedPagesNotice(skipped, QStringLiteral("打印")));
        });
}

void MuDocumentController::previewPages(const std::shared_ptr<QPrinter> &printer)
{
    auto *dialog = new MuPrintPreview(docRef, printer, view()->window());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    previewPanel = dialog;
    QPointer<MuDocumentController> self(this);
    dialog->setPrintBlock([self, printer] {
        if (self)
            self->printPages(printer);
    });
    dialog->open();
}

} // namespace qn
