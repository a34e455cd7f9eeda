#include "action/report_style.h"

namespace zeph_core::action {

// Starts and ends with a line feed. The thumbnails' own rules (one per distinct picture)
// follow it in the page.
extern const std::string_view kReportStyle = R"css(
:root{color-scheme:light}
*{box-sizing:border-box}
body{margin:0;padding:32px 28px 48px;background:#fff;color:#1d2127;font:15px/1.45 -apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
header.head{border-bottom:2px solid #1d2127;padding-bottom:14px;margin-bottom:20px}
.brand{margin:0;font-size:12px;font-weight:600;letter-spacing:.12em;text-transform:uppercase;color:#6b7280}
h1{margin:4px 0 6px;font-size:26px;font-weight:700}
.meta{margin:2px 0;color:#6b7280;font-size:13px;word-break:break-all}
.stats{display:flex;flex-wrap:wrap;gap:12px;margin:0 0 24px}
.stats div{flex:1 1 140px;border:1px solid #d8dce3;border-radius:10px;padding:12px 14px}
.stats div.wide{background:#eef4ff;border-color:#b9cdf5}
.stats b{display:block;font-size:24px;font-weight:700;font-variant-numeric:tabular-nums;white-space:nowrap}
.stats div.wide b{color:#1e40af}
.stats span{font-size:12px;color:#6b7280}
main{display:block;max-width:none}
.group{border:1px solid #d8dce3;border-radius:12px;padding:14px 16px;margin:0 0 16px;break-inside:avoid;page-break-inside:avoid}
.group h2{margin:0 0 10px;font-size:15px;font-weight:700}
.group h2 small{font-size:12px;font-weight:400;color:#6b7280;white-space:nowrap}
.strip{display:flex;flex-wrap:wrap;align-items:flex-start;gap:10px;margin:8px 0}
.tag{flex:0 0 96px;width:96px;margin:0;padding-top:4px;font-size:11px;font-weight:700;letter-spacing:.06em;text-transform:uppercase}
.tag.keep{color:#15803d}
.tag.drop{color:#b91c1c}
figure{width:176px;margin:0}
figure .img,figure .ph{display:block;width:176px;height:132px;border-radius:8px;border:1px solid #e3e6eb;background-color:#f3f4f6;background-size:contain;background-position:center;background-repeat:no-repeat}
figure.kept .img{border:2px solid #16a34a}
figure.noimg .ph{background:#eceff3}
figcaption{margin-top:4px;font-size:11px;line-height:1.3;color:#6b7280;word-break:break-all}
figcaption .n{white-space:nowrap}
figcaption .d{display:block;color:#9ca3af}
.more{align-self:center;margin:0;font-size:12px;color:#6b7280}
.notice{margin:16px 0 0;font-size:13px;color:#6b7280}
footer.foot{margin-top:28px;padding-top:12px;border-top:1px solid #d8dce3;color:#6b7280;font-size:12px}
footer.foot p{margin:4px 0 0}
@media print{
body{padding:0}
.group,.stats div{border-color:#9ca3af}
figure .img{-webkit-print-color-adjust:exact;print-color-adjust:exact}
}
)css";

}  // namespace zeph_core::action
