// Operator commands and continuous acquisition of frmmain (placeholder).
#include "frmmain.h"

void frmmain::Command2_Click() {}
void frmmain::Command3_Click() {}
void frmmain::Command5_Click() {}
void frmmain::Command_OK1_Click() {}
bool frmmain::SetpointKeyPasses(int) { return true; }
void frmmain::Text3_KeyPress(int&) {}
void frmmain::Text4_KeyPress(int&) {}
void frmmain::Command_OK3_Click() {}
void frmmain::StopAcquisition() {}
void frmmain::Text3_Click() {}
void frmmain::Text4_Click() {}
void frmmain::Timer2_Timer() {}
