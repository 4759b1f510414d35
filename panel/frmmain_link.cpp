// Connection and request transaction of frmmain (placeholder).
#include "frmmain.h"

void frmmain::Command1_Click() {}
bool frmmain::ProbePort(qint16) { return false; }
void frmmain::OpenPort(qint16) {}
void frmmain::Combo1_Click() {}
void frmmain::MSComm1_Disconnected(const QString&) {}
void frmmain::ClearTranscripts() {}
void frmmain::SendRequest(const protocol::Bytes&, bool) {}
void frmmain::MSComm1_OnComm() {}
void frmmain::Timer1_Timer() {}
void frmmain::ShowReadings() {}
