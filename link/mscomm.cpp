// Placeholder: the serial control lands with the serial-link work.
#include "mscomm.h"

struct MSComm::Impl {};
MSComm::MSComm(QObject* parent) : QObject(parent), d(new Impl) {}
MSComm::~MSComm() { delete d; }
void MSComm::setCommPort(int) {}
int MSComm::commPort() const { return 0; }
void MSComm::setOutBufferSize(int) {}
void MSComm::setInBufferSize(int) {}
void MSComm::setInputMode(int) {}
void MSComm::setInputLen(int) {}
void MSComm::setInBufferCount(int) {}
void MSComm::setSThreshold(int) {}
void MSComm::setRThreshold(int) {}
void MSComm::setSettings(const QString&) {}
QString MSComm::settings() const { return {}; }
int MSComm::setPortOpen(bool) { return kErrOther; }
bool MSComm::portOpen() const { return false; }
int MSComm::lastError() const { return kErrOther; }
QString MSComm::lastErrorText() const { return {}; }
QString MSComm::deviceName() const { return {}; }
bool MSComm::Output(const QByteArray&) { return false; }
QByteArray MSComm::Input() { return {}; }
int MSComm::CommEvent() const { return 0; }
