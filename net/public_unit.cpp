/*
 * Holds the process-wide link and account state; sendOnLink() refuses without a client or
 * connection and otherwise returns what send() on connection 0 reports.
 */
#include "net/public_unit.h"

#include "net/tcp_client.h"

namespace norvik {

TcpClient* FIocpClientSocket = nullptr;
QString strLoginName;
QByteArray loginbufArray;
QStringList arrayDeviceID;
QStringList arrayDeviceName;
QString chooseDeviceID;

bool sendOnLink(const QByteArray& bytes) {
    if (!FIocpClientSocket || FIocpClientSocket->count() == 0) return false;
    return FIocpClientSocket->item(0)->send(bytes);
}

}  // namespace norvik
