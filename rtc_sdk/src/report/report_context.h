// The report service and the API tracer of a service context: both on its
// default worker, over its cache, network monitor, DNS and service id.
#pragma once

#include <memory>

namespace tavro {
namespace base {

class BaseContext;
class ReportService;
class ApiTracer;
struct ReportServiceConfig;

// Null when the context has no default worker or no engine factory.
std::unique_ptr<ReportService> createContextReportService(BaseContext& context);
// The same with its server settings given (a test's loopback report server).
std::unique_ptr<ReportService> createContextReportServiceWith(BaseContext& context, const ReportServiceConfig& config);
std::unique_ptr<ApiTracer> createContextApiTracer(BaseContext& context);

}  // namespace base
}  // namespace tavro
