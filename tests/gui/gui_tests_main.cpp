#include <QApplication>
#include <QTest>

#include "accessibility_test.h"
#include "dialogs_test.h"
#include "file_list_test.h"
#include "fixture_scan_test.h"
#include "lost_partitions_test.h"
#include "image_test.h"
#include "main_window_test.h"
#include "open_image_test.h"
#include "preview_test.h"
#include "shred_test.h"
#include "shred_deleted_test.h"

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int failures = 0;
    {
        quendel::gui::test::FileListTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        quendel::gui::test::MainWindowTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        quendel::gui::test::OpenImageTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        quendel::gui::test::FixtureScanTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        quendel::gui::test::PreviewTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        quendel::gui::test::DialogsTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        quendel::gui::test::LostPartitionsTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        quendel::gui::test::ImageTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        quendel::gui::test::ShredTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        quendel::gui::test::ShredDeletedTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        quendel::gui::test::AccessibilityTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
