#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace tobrin::host {

// One program per documents folder. The first program takes the lock file "tobrin.lock" in the folder
// (a lock left by a program that was killed is taken over: its process is gone) and listens on a local
// socket named after the folder; a program started later finds the lock held, asks the running one over
// that socket to bring its window to the front, and ends without touching the folder.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this program owns the folder until it ends
        Secondary,  // another program owns it and was asked to come to the front
        Failed,     // the lock could not be taken or asked about (`error` says why)
    };

    explicit SingleInstance(QString documentsDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or asks its holder to come to the front. Once.
    Role acquire(QString* error = nullptr);

    // "tobrin.lock"
    static QString lockFileName();
    // The local socket's name for a folder: the same for every program of this user on that folder.
    static QString serverName(const QString& documentsDirectory);

signals:
    // A later program asked this one to bring its window to the front.
    void activationRequested();

private:
    bool askRunningProgram() const;
    void listen();

    QString directory_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tobrin::host
