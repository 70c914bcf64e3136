#pragma once

class QCommandLineParser;
class QCommandLineOption;

// Program entry: prepares the process in a fixed order and hands over to the application object.
namespace Startup {

// Registers the types that travel through queued connections and QML.
void earlyRegisterMetaTypes();

// Adds the help, version, "test" and "exit-after-test" options in their fixed order.
void addCommandLineOptions(QCommandLineParser& parser);

// Runs the program as the given edition (OrvaniHelper::OrvaniApp): its forced settings are
// written at every start, so the edition is the program's, not the stored settings'.
int run(int argc, char* argv[], int edition);

} // namespace Startup
