#pragma once

#include <QFuture>
#include <QTest>

// Waits for a future while the test thread keeps handling events, so continuations that come
// back to this thread still run. Fails the test after `milliseconds`.
template <typename T> bool awaitFinished(const QFuture<T> &future, int milliseconds = 20000)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, milliseconds);
}

#define AWAIT(future) QVERIFY2(awaitFinished(future), "the operation did not finish in time")

#include "Models/Outcome.h"

// The error's text for a failure message; empty when the outcome succeeded. (QVERIFY2 builds
// its message even when the check passes.)
template <typename T> QByteArray errorText(const Outcome<T> &outcome)
{
    return outcome.ok() ? QByteArray() : outcome.error().description().toLocal8Bit();
}

// Whether an outcome ends as a row of a table expects: a success for an empty `error`, else a
// failure whose text holds `error`.
template <typename T> bool endsAs(const Outcome<T> &outcome, const QString &error)
{
    return error.isEmpty() ? outcome.ok()
                           : !outcome.ok() && outcome.error().description().contains(error);
}
