import { Download, Edit2, Globe, Plus, Trash2, Upload } from 'lucide-react';
import { useRef, useState } from 'react';
import type { Environment, EnvironmentInput } from '../../api/types';
import { parseVariables, useEnvironmentStore } from '../../stores/EnvironmentStore';
import { PaneEmpty, PaneHeader, PaneSearch, RowAction, RowActions } from './PaneParts';

// The environment file format is loaded on first use: the first screen has no need of it.
const postmanFormat = () => import('../../formats/postman');
const engineImport = () => import('../../send/engineImport');

export const NEW_ENVIRONMENT_BASE_URL = 'https://api.example.com';

export interface EnvironmentsPaneProps {
  onOpenEnvironments?: (envId?: string) => void;
}

async function addEnvironmentAsked(): Promise<void> {
  const name = window.prompt('Enter new environment name:', 'Staging');
  if (!name || !name.trim()) return;
  // No workspace id: the engine files it under its default workspace.
  const record = {
    name: name.trim(),
    is_active: 0,
    variables: JSON.stringify([{ key: 'base_url', value: NEW_ENVIRONMENT_BASE_URL, enabled: true, is_secret: false }]),
  } as EnvironmentInput;
  await useEnvironmentStore.getState().saveEnvironment(record);
}

export function variableCountText(env: Environment): string {
  const n = (parseVariables(env.variables) ?? []).length;
  return `${n} ${n === 1 ? 'variable' : 'variables'}`;
}

export function EnvironmentsPane({ onOpenEnvironments }: EnvironmentsPaneProps) {
  const environments = useEnvironmentStore((s) => s.environments);
  const activeId = useEnvironmentStore((s) => s.activeEnvironmentId);
  const [filter, setFilter] = useState('');
  const picker = useRef<HTMLInputElement>(null);
  const shown = environments.filter((e) => (e.name ?? '').toLowerCase().includes(filter.toLowerCase()));
  const store = () => useEnvironmentStore.getState();

  const onFile = async (file: File | undefined) => {
    if (!file) return;
    try {
      const doc: unknown = JSON.parse(await file.text());
      const { importEnvironment } = await engineImport();
      const made = await importEnvironment(doc);
      await store().loadEnvironments();
      await store().setActiveEnvironment(made.id);
    } catch (err) {
      window.alert('Failed to import environment: ' + ((err instanceof Error && err.message) || 'Invalid format'));
    } finally {
      if (picker.current) picker.current.value = '';
    }
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="environments-pane">
      <PaneHeader title="Environments">
        <div className="flex items-center gap-0.5">
          <button
            type="button"
            title="Import Environment (.json)"
            className="rounded p-0.5 text-content-muted hover:bg-surface-hover hover:text-content-primary"
            onClick={() => {
              if (!picker.current) return;
              picker.current.value = '';
              picker.current.click();
            }}
          >
            <Upload size={14} />
          </button>
          <button
            type="button"
            title="Add Environment"
            className="rounded p-0.5 text-content-muted hover:bg-surface-hover hover:text-content-primary"
            onClick={() => void addEnvironmentAsked().catch((err: unknown) => console.error(err))}
          >
            <Plus size={14} />
          </button>
          <input
            ref={picker}
            type="file"
            accept=".json,application/json,text/plain"
            className="hidden"
            data-testid="env-import-file"
            onChange={(e) => void onFile(e.target.files?.[0])}
          />
        </div>
      </PaneHeader>
      <div className="px-3 pb-2">
        <PaneSearch placeholder="Filter environments..." value={filter} onChange={setFilter} />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {shown.length === 0 ? (
          <PaneEmpty icon={Globe} title="No environments found" text="Create or import an environment to manage variables." />
        ) : (
          shown.map((env) => {
            const active = env.id === activeId;
            return (
              <div
                key={env.id}
                data-testid="env-row"
                className={`group relative flex h-8 cursor-pointer items-center gap-2 px-3 text-xs ${active ? 'bg-brand-subtle' : 'hover:bg-surface-hover'}`}
                onClick={() => onOpenEnvironments?.(env.id)}
              >
                <button
                  type="button"
                  title={active ? 'Deactivate environment' : 'Set as active environment'}
                  className={`h-3 w-3 shrink-0 rounded-full border ${active ? 'border-emerald-500 bg-emerald-500' : 'border-content-muted'}`}
                  onClick={(e) => {
                    e.stopPropagation();
                    void store()
                      .setActiveEnvironment(active ? null : env.id)
                      .catch((err: unknown) => console.error(err));
                  }}
                />
                <span className="min-w-0 truncate text-content-primary">{env.name}</span>
                {active && <span className="rounded bg-emerald-500/15 px-1 text-[10px] text-emerald-500">Active</span>}
                <span className="ml-auto shrink-0 text-[10px] text-content-muted group-hover:invisible">{variableCountText(env)}</span>
                <RowActions className="right-2">
                  <RowAction title="Export environment as Postman JSON" onClick={() => void postmanFormat().then((f) => f.exportEnvironment(env))}>
                    <Download size={12} />
                  </RowAction>
                  <RowAction title="Edit variables" onClick={() => onOpenEnvironments?.(env.id)}>
                    <Edit2 size={12} />
                  </RowAction>
                  <RowAction
                    title="Delete environment"
                    danger
                    onClick={() => {
                      if (window.confirm(`Delete environment "${env.name}"?`))
                        void store()
                          .deleteEnvironment(env.id)
                          .catch((err: unknown) => console.error(err));
                    }}
                  >
                    <Trash2 size={12} />
                  </RowAction>
                </RowActions>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
