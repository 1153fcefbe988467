// What a download record says: pending or not, how far it is, video or audio. The
// downloads provide these to their port at boot; the feed pages ask through the port.
import { downloads, provide } from '../ports/downloads.js';

export function isPending(rec) {
  return !!rec && ['downloading', 'queued', 'starting'].includes(rec.status);
}

export function overallPercent(rec) {
  if (rec.pct !== undefined && rec.pct !== null) return Number(rec.pct) || 0;
  const parts = Number(rec.parts) || 1;
  return (((Number(rec.part) || 1) - 1) * 100 + (Number(rec.percent) || 0)) / parts;
}

export function isVideoFile(rec) {
  return (Number(rec.height) || 0) > 0 || /\.(mp4|webm|mkv|mov|m4v)$/i.test(rec.path || '');
}

export function anyPending() {
  return [...downloads.records().values()].some((rec) => isPending(rec));
}

export function provideRecordLogic() {
  provide({ isPending, overallPercent, isVideoFile, anyPending });
}
