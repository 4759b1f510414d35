// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit's own dialogs speak the window's language: with the
// translations installed as the panel installs them, the record file's save
// dialog (Qt's own, as on a desktop without a native one) and the message
// boxes' button are in Chinese.
#include "panel/translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

namespace {
bool HasChinese(const QString& s)
{
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return han.match(s).hasMatch();
}
}   // namespace

class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void saveDialog_data();
    void saveDialog();
    void messageBoxButton();
};

void TestTranslations::initTestCase()
{
    const QString from = toolkittext::Install(*qApp);
    QVERIFY2(!from.isEmpty(), "no qtbase_zh_CN.qm (Debian: qt6-translations-l10n)");
}

void TestTranslations::saveDialog_data()
{
    QTest::addColumn<QString>("label");   // the dialog's own object names
    QTest::newRow("Look in") << "lookInLabel";
    QTest::newRow("File name") << "fileNameLabel";
    QTest::newRow("Files of type") << "fileTypeLabel";
}

void TestTranslations::saveDialog()
{
    QFETCH(QString, label);
    QFileDialog dialog(nullptr, QStringLiteral("开始记录"), QString(), QStringLiteral("CSV (*.csv);;所有文件 (*)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QLabel* l = dialog.findChild<QLabel*>(label);
    QVERIFY(l);
    QVERIFY2(HasChinese(l->text()), qPrintable(l->text()));
    const auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    for (QAbstractButton* b : box->buttons())
        QVERIFY2(HasChinese(b->text()), qPrintable(b->text()));   // 保存, 取消
}

void TestTranslations::messageBoxButton()
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("psu-panel"), QStringLiteral("请先打开串口！"),
                    QMessageBox::Ok);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
}

QTEST_MAIN(TestTranslations)
#include "test_translations.moc"
