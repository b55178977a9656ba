// The runner section: what a run of the collection covers, and the way to the runner.
import { Play } from 'lucide-react';
import type { Collection, SavedRequest } from '../../api/types';
import { useWorkspaceStore } from '../../stores/WorkspaceStore';

export function RunnerSection({ collection: c, treeRequests }: { collection: Collection; treeRequests: SavedRequest[] }) {
  const ws = () => useWorkspaceStore.getState();
  return (
    <div className="rounded-lg border border-border bg-surface p-6">
      <h2 className="mb-2 flex items-center gap-2 text-base font-semibold">
        <Play size={16} className="text-brand" /> Automated Collection Runner
      </h2>
      <p className="mb-4 text-xs text-content-secondary">
        Jalankan seluruh <strong>{treeRequests.length} request</strong> dalam koleksi <strong>"{c.name}"</strong> secara berurutan. Evaluasi assertion test
        script, ukur latensi respon, dan simpan log pengujian otomatis.
      </p>
      <div className="mb-4 grid grid-cols-3 gap-3 text-xs">
        {(
          [
            ['Total Requests', String(treeRequests.length), 'Siap dieksekusi bertahap'],
            ['Environment', 'Configurable', 'Gunakan variabel lokal/tim'],
            ['Iterations & Delay', 'Customizable', 'Atur delay & jumlah siklus'],
          ] as const
        ).map(([a, b, d]) => (
          <div key={a} className="rounded border border-border bg-canvas p-3">
            <div className="text-[10px] tracking-wide text-content-muted">{a}</div>
            <div className="my-1 text-base font-bold">{b}</div>
            <div className="text-[10px] text-content-muted">{d}</div>
          </div>
        ))}
      </div>
      <button
        type="button"
        disabled={treeRequests.length === 0}
        className="flex items-center gap-1 rounded bg-brand px-4 py-2 text-xs font-semibold text-white hover:bg-brand-hover disabled:opacity-40"
        onClick={() => ws().setRunningCollection(c)}
      >
        <Play size={12} /> Buka Collection Runner Sekarang
      </button>
      {treeRequests.length === 0 && <div className="mt-2 text-xs text-content-muted">Koleksi ini belum memiliki request untuk dijalankan.</div>}
    </div>
  );
}
