// The hand-over report sections: the S3 resume data as the resume path
// would read it ("CpuS3Resume", the page it points at decoded field by
// field, the CMOS flag byte), and after exit boot services where every
// processor is (the halt loop it parked in and that memory's type).
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "sim/report/report.h"

namespace sim::report {

// "s3_resume" once the variable exists or the CMOS flag is set; "hand_over"
// once boot services have ended.
void AddHandOverSections(const ReportInputs& in, nlohmann::json* report);
// Their readable form, for the sections the report has.
void RenderHandOverText(std::ostream& o, const nlohmann::json& report);

}  // namespace sim::report
