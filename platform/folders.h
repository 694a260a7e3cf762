// The user's Documents folder (screenshots, recordings, merges, the default
// conversion folder) and the application's private temporary folder (merge
// lists and intermediate files).
#pragma once

#include <QString>

#include <memory>
#include <mutex>

namespace platform {

class Folders {
public:
    virtual ~Folders() = default;
    virtual QString documents() const = 0;   // made when missing
    // A folder only this user can enter (mode 0700), unique to this process;
    // empty when it cannot be made.
    virtual QString temporary() const = 0;
};

// A private folder (mode 0700, unique name) inside `parent`, removed with its
// contents when the object goes.
class PrivateTempFolder {
public:
    static std::unique_ptr<PrivateTempFolder> create(const QString& parent, QString* error = nullptr);
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
    const QString& path() const { return path_; }

private:
    explicit PrivateTempFolder(QString path) : path_(std::move(path)) {}
    QString path_;
};

// The desktop's Documents location and a private folder in the system's
// temporary folder, made on first use and removed when the object goes.
std::unique_ptr<Folders> make_system_folders();

// Two given folders, for tests.
class FixedFolders final : public Folders {
public:
    FixedFolders(QString documents, QString temporary)
        : documents_(std::move(documents)), temporary_(std::move(temporary)) {}
    QString documents() const override { return documents_; }
    QString temporary() const override { return temporary_; }

private:
    QString documents_, temporary_;
};

}  // namespace platform
