#pragma once
#include <QString>
#include <QWidget>
#include <QtGlobal>

// The child widget of type T with the given object name; a missing one ends
// the test run at once, since every later step would only fail obscurely.
template<typename T> T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}
