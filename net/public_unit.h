#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace norvik {

class TcpClient;

// The link and account globals, one set per process.
extern TcpClient* FIocpClientSocket;  // created by the login dialog, freed by the main window
extern QString strLoginName;          // trimmed user name of the logged-in account
extern QByteArray loginbufArray;      // exact bytes of the last login request
extern QStringList arrayDeviceID;     // index-aligned with arrayDeviceName
extern QStringList arrayDeviceName;
extern QString chooseDeviceID;  // sent as "devname" in every device command

// Sends on connection 0 of FIocpClientSocket; false when there is no client or
// it is not connected.
bool sendOnLink(const QByteArray& bytes);

}  // namespace norvik
