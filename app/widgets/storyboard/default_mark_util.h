// DefaultMarkUtil: a holder for default mark data that holds none.
#pragma once

#include <QByteArray>

class DefaultMarkUtil {
public:
    static bool isDefaultMarkExist() { return false; }
    static void saveNewData(const QByteArray&) {}
    static void createDefault() {}
};
