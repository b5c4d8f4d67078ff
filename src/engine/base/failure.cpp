#include "engine/base/failure.h"

#include <QFileInfo>

#include <typeinfo>
#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#endif

Failure::Failure(const QString &message, const char *file, int line, const char *function)
    : std::runtime_error(message.toStdString())
    , file_(file)
    , line_(line)
    , function_(function)
{
}

QString Failure::message() const
{
    return QString::fromStdString(what());
}

namespace {

QString placeOf(const char *file, int line, const char *function)
{
    return QStringLiteral("%1 (%2:%3)")
        .arg(QString::fromLatin1(function), QFileInfo(QString::fromLatin1(file)).fileName())
        .arg(line);
}

QString readableTypeName(const std::type_info &type)
{
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name)
        return QString::fromLatin1(name.get());
#endif
    return QString::fromLatin1(type.name());
}

} // namespace

QString Failure::where() const
{
    return placeOf(file_, line_, function_);
}

FailureReport describeFailure(
    const QString &reason, const char *file, int line, const char *function)
{
    return { readableTypeName(typeid(Failure)), reason, placeOf(file, line, function) };
}

FailureReport describeCurrentFailure()
{
    try {
        throw;
    } catch (const Failure &failure) {
        return { readableTypeName(typeid(failure)), failure.message(), failure.where() };
    } catch (const std::exception &failure) {
        return { readableTypeName(typeid(failure)), QString::fromLocal8Bit(failure.what()),
            QStringLiteral("unknown location") };
    } catch (...) {
        return { QStringLiteral("unknown exception"), QString(),
            QStringLiteral("unknown location") };
    }
}
