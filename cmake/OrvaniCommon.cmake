# Shared compile settings of every target of the project.
function(orvani_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_compile_definitions(${target} PRIVATE
    QT_DEPRECATED_WARNINGS_SINCE=0x050C00)
endfunction()

# Precompiled Qt headers shared by the library and every test.
set(ORVANI_PCH_HEADERS
  <QObject> <QString> <QStringList> <QByteArray> <QVariant> <QList> <QVector> <QMap> <QHash>
  <QDebug> <QLoggingCategory> <QDataStream> <QFile> <QDir> <QFileInfo> <QDateTime>
  <QThread> <QMutex> <QMutexLocker> <QTimer> <QPointer> <QSettings> <QJsonObject>
  <QJsonDocument> <QJsonArray> <QSharedPointer> <QElapsedTimer> <QCoreApplication>
  <memory> <vector> <atomic> <functional>)
