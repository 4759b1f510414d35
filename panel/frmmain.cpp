// frmmain: layout, start-up and shut-down (placeholder).
#include "frmmain.h"
#include "lamp.h"
#include "mscomm.h"

#include <QCloseEvent>
#include <QTimer>

frmmain::frmmain(QWidget* parent) : QWidget(parent)
{
    buildControls();
    connectHandlers();
}
frmmain::~frmmain() = default;
void frmmain::buildControls() {}
void frmmain::connectHandlers() {}
void frmmain::Form_Load() {}
void frmmain::Form_QueryUnload() {}
void frmmain::Label9_Click() {}
int frmmain::SelectedPortNumber() const { return 0; }
bool frmmain::IsConnected() const { return false; }
void frmmain::closeEvent(QCloseEvent* event) { Form_QueryUnload(); event->accept(); }
bool frmmain::eventFilter(QObject* w, QEvent* e) { return QWidget::eventFilter(w, e); }
