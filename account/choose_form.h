#pragma once

#include <QDialog>
#include <QTimer>

#include "net/message_framer.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QGroupBox;

namespace norvik {

struct Services;
class SingleBox;
class Message;

// The map and device chooser shown after login. It keeps the account's device
// list on the relay server and leaves the choice in chooseDeviceID, isExit
// and map_type.
class TChooseForm : public QDialog {
    Q_OBJECT
public:
    TChooseForm(Services& services, QWidget* owner);

    bool isExit = true;
    int map_type = 0;

    void refresh_device();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void ButtonBindDeviceClick();
    void ButtonDeleteDeviceClick();
    void OnRecvdBuffer2(const Delivery& delivery);
    void Timer1Timer();

    QComboBox* ComboBox1;
    QComboBox* cbbDeviceList;
    QPushButton* ButtonDeleteDevice;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QGroupBox* GroupBox1;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QPushButton* ButtonBindDevice;
    QTimer Timer1;

    // More devices than this in one list is taken as a corrupt reply.
    static constexpr qint64 kMaxDeviceCount = 100000;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showDeviceList(const Message& message);

    Services& services_;
    SingleBox* badReplyBox_ = nullptr;
};

}  // namespace norvik
