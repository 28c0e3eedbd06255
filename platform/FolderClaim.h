#pragma once

#include <QByteArray>
#include <QString>

namespace qn {

// The record a document's folder keeps of its file: tagged lines, then the
// file's absolute path.
inline constexpr const char *kFolderOwnerFile = ".owner";

// A document's folder as it was when the document took it: the folder
// itself (its node, not its name) and the file its owner record names. A
// folder removed by hand and made again for another file of the same name
// is another folder, and nothing of the first document goes into it.
struct FolderClaim {
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
    // The path the owner record names; empty when the folder keeps none.
    QByteArray owner;
    bool isSet() const { return inode != 0; }
    bool operator==(const FolderClaim &) const = default;
};

// The folder at path as it stands now; an unset claim when there is none
// (or a link is at path: a document's folder is never entered through one).
FolderClaim claimFolder(const QString &path);

// The path an owner record's bytes name (after its tagged lines).
QByteArray ownerPathOfRecord(const QByteArray &record);

// The claimed folder, opened and checked: its descriptor when the folder
// at the claim's path is still the one claimed, with the same owner, and
// -1 else. Files are then made and renamed through the descriptor
// (pathOf), so a folder put in its place after the check never receives
// them. Made from a path, it opens whatever folder is at the path given;
// never one through a link at that path.
class ClaimedFolder {
public:
    explicit ClaimedFolder(const FolderClaim &claim);
    ClaimedFolder(const QString &path);
    ~ClaimedFolder();
    ClaimedFolder(const ClaimedFolder &) = delete;
    ClaimedFolder &operator=(const ClaimedFolder &) = delete;

    bool holds() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // A path to name in the folder held, through its descriptor.
    QString pathOf(const QString &name) const;

private:
    int fd_ = -1;
    QString path_;
};

// Whether the folder at the claim's path is still the one claimed.
bool claimHolds(const FolderClaim &claim);

// The reader brought the owner record of a folder claimed as before up to
// date for the same file (moved, saved again): claims taken before it go
// on holding. Call with the claim taken before the record was written.
void noteOwnerRenewed(const FolderClaim &before);
// Whether two claims are of one folder (one taken before its record was
// brought up to date, say).
bool sameFolder(const FolderClaim &a, const FolderClaim &b);

// Whether a symbolic link is at path itself.
bool isLinkAt(const QString &path);

// What the user is told, once, when a document's folder went (or a link
// took its name): nothing of it is written any more.
QString folderGoneReason();
void tellFolderGone(const FolderClaim &claim);

} // namespace qn
