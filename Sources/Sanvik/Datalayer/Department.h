#pragma once

#include <QObject>
#include <QString>

// One hospital department as the ward server lists it. Built from a server reply and never
// changed afterwards; whoever creates it owns it (no parent).
class Department : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString DepartmentID READ getDepartmentID NOTIFY departmentIDChanged)
    Q_PROPERTY(QString DepartmentName READ getDepartmentName NOTIFY departmentNameChanged)
public:
    Department(QString ID, QString departmentName);
    ~Department() override;

    QString getDepartmentID() const { return departmentID; }
    QString getDepartmentName() const { return departmentName; }

signals:
    void departmentIDChanged();
    void departmentNameChanged();

private:
    QString departmentID;
    QString departmentName;
};
