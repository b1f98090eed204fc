/*
 * Exercises the hooks that receive uncaught errors, one per error source, and the registry that
 * hands out registrars by name. The hooks are process-wide state, so the tests install theirs
 * through a scoped object that puts the earlier hook back. Errors reach a hook by a direct report,
 * through a guarded call, or from an exception that escapes a Qt slot.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include "support/test_wait.h"
#include "tobrin/engine/error_hooks.h"
#include "tobrin/engine/service_registry.h"

using namespace tobrin::engine;
using tobrin::test::waitUntil;

namespace {

// Swaps in a hook for one source and restores the replaced one on destruction. Objects for the
// same source must be destroyed in reverse order of creation, as nested locals are; otherwise a
// stale hook would be put back.
class ScopedHook {
public:
    ScopedHook(ErrorSource source, ErrorHook hook) : source_(source) {
        previous = setErrorHook(source, std::move(hook));
    }
    ~ScopedHook() { setErrorHook(source_, previous); }
    ErrorHook previous;

private:
    ErrorSource source_;
};

}  // namespace

TEST(ErrorHooks, SourcesHaveTheirFixedWords) {
    EXPECT_EQ(errorSourceName(ErrorSource::Zone), QStringLiteral("zone"));
    EXPECT_EQ(errorSourceName(ErrorSource::Platform), QStringLiteral("platform"));
    EXPECT_EQ(errorSourceName(ErrorSource::Framework), QStringLiteral("qt"));
}

TEST(ErrorHooks, ANewHookCanChainAfterThePreviousOne) {
    QStringList order;
    ScopedHook first(ErrorSource::Framework, [&](const UncaughtError& e) { order << "first:" + e.message; });
    // The second hook needs the one it replaces, which is known only after installation. It
    // therefore captures this variable by reference, and the variable is filled in before the
    // first report.
    ErrorHook previous;
    ScopedHook second(ErrorSource::Framework, [&](const UncaughtError& e) {
        if (previous) {
            previous(e);
        }
        order << "second:" + e.message;
    });
    previous = second.previous;
    reportUncaught(ErrorSource::Framework, QStringLiteral("x"));
    EXPECT_EQ(order, (QStringList{QStringLiteral("first:x"), QStringLiteral("second:x")}));
    ASSERT_TRUE(first.previous);  // the engine starts every source with a printing hook
}

TEST(ErrorHooks, AFailingOrReportingHookCausesNoLoop) {
    // Only the two outer reports are counted. The report made inside the hook doesn't enter it
    // again, and the exception doesn't leave reportUncaught. The second outer report shows that
    // the hook still works after it has thrown.
    int calls = 0;
    ScopedHook hook(ErrorSource::Zone, [&](const UncaughtError&) {
        ++calls;
        reportUncaught(ErrorSource::Zone, QStringLiteral("reported from inside the hook"));
        throw std::runtime_error("the hook itself failed");
    });
    reportUncaught(ErrorSource::Zone, QStringLiteral("first"));
    reportUncaught(ErrorSource::Zone, QStringLiteral("second"));
    EXPECT_EQ(calls, 2);
}

TEST(ErrorHooks, GuardedCallReportsWhatItsWorkThrows) {
    QList<UncaughtError> errors;
    ScopedHook hook(ErrorSource::Zone, [&](const UncaughtError& e) { errors.append(e); });
    EXPECT_TRUE(guardedCall(ErrorSource::Zone, [] {}));
    EXPECT_FALSE(guardedCall(ErrorSource::Zone, [] { throw std::logic_error("logic"); }));
    // An int has no what() text, so the report carries the fixed message "unknown exception".
    EXPECT_FALSE(guardedCall(ErrorSource::Zone, [] { throw 42; }));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].message, QStringLiteral("logic"));
    EXPECT_EQ(errors[1].message, QStringLiteral("unknown exception"));
}

// An exception thrown inside Qt's event delivery stops at the application's notify() and the loop
// goes on.
TEST(ErrorHooks, TheNotifyBackstopCatchesAnExceptionFromASlotAndTheLoopGoesOn) {
    QList<UncaughtError> errors;
    ScopedHook hook(ErrorSource::Framework, [&](const UncaughtError& e) { errors.append(e); });
    bool after = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("thrown in a slot"); });
    // This later timer can set the flag only if the loop survives the exception thrown by the
    // first one.
    QTimer::singleShot(5, [&] { after = true; });
    ASSERT_TRUE(waitUntil([&] { return after; }));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].source, ErrorSource::Framework);
    EXPECT_EQ(errors[0].message, QStringLiteral("thrown in a slot"));
}

TEST(ServiceRegistry, KeepsTheOrderOfRegistrationAndOneRegistrarPerName) {
    QWidget view;
    ServiceRegistry registry(nullptr, &view);
    ServiceRegistrar* b = registry.registrarForService(QStringLiteral("B"));
    registry.registrarForService(QStringLiteral("A"));
    // Asking for B again returns the same pointer and adds no second entry, so the names stay B,
    // A: order of first request, not alphabetical.
    EXPECT_EQ(registry.registrarForService(QStringLiteral("B")), b);
    EXPECT_EQ(b->name(), QStringLiteral("B"));
    EXPECT_EQ(b->view(), &view);
    EXPECT_EQ(registry.registeredServiceNames(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
}
