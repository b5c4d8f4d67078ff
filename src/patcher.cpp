#include "patcher.h"

#include "log.h"

Patcher::Patcher(PatcherCommunication *comm) : QThread(nullptr), comm(comm) {}

Patcher::~Patcher()
{
    wait();
}

void Patcher::setLogger(Logger &log)
{
    logger = &log;
    LOG_INFO(logger, QStringLiteral("Logger -> Patcher"));
}

void Patcher::run()
{
    emit comm->disableButtons();
    emit comm->enableButtons();
    emit comm->finished();
}
