// The tools run the serial layer inside a Qt application; so do the tests that use it.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc_, argv_);
    }

  private:
    static inline int argc_ = 1;
    static inline char name_[] = "qorvent_test";
    static inline char* argv_[] = {name_, nullptr};
};
