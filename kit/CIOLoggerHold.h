#pragma once
// Keeps several lines of one operation together in the log of a driver instance: holds the
// instance logger's (recursive) lock from construction to destruction. Without globals or a
// logger it holds nothing.

class CIOGlobals;
class IIOLogger;

class CIOLoggerHold {
public:
    explicit CIOLoggerHold(const CIOGlobals* globals);
    ~CIOLoggerHold();
    CIOLoggerHold(const CIOLoggerHold&) = delete;
    CIOLoggerHold& operator=(const CIOLoggerHold&) = delete;

private:
    IIOLogger* m_logger;
};
