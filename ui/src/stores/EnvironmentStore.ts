import { create } from 'zustand';
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import type { Environment, EnvironmentInput, EnvironmentVariable } from '../api/types';
import { KEYS, readJson, writeJson } from './storage';

export interface EnvironmentState {
  environments: Environment[];
  globals: EnvironmentVariable[];
  activeEnvironmentId: string | null;
  loadEnvironments: (workspaceId?: string) => Promise<void>;
  setActiveEnvironment: (id: string | null) => Promise<void>;
  saveEnvironment: (environment: EnvironmentInput) => Promise<void>;
  deleteEnvironment: (id: string) => Promise<void>;
  saveGlobals: (list: EnvironmentVariable[]) => void;
  getInterpolatedVariables: () => Record<string, string>;
  getActiveVariables: () => EnvironmentVariable[];
  getGlobalVariables: () => EnvironmentVariable[];
  updateVariable: (key: string, value: string) => Promise<void>;
  updateGlobalVariable: (key: string, value: string) => void;
}

export function readGlobals(): EnvironmentVariable[] {
  const v = readJson(KEYS.globalVariables);
  return Array.isArray(v) ? (v as EnvironmentVariable[]) : [];
}

/** A variable list from an environment's `variables` text; `undefined` when it is not a list. */
export function parseVariables(text: string | null | undefined): EnvironmentVariable[] | undefined {
  try {
    const v: unknown = JSON.parse(text === undefined || text === null || text === '' ? '[]' : text);
    return Array.isArray(v) ? (v as EnvironmentVariable[]) : undefined;
  } catch {
    return undefined;
  }
}

// Imported files may hold numbers or booleans as values; they count as their text.
const asText = (x: unknown): string => (typeof x === 'string' ? x : typeof x === 'number' || typeof x === 'boolean' ? String(x) : '');

export function effectiveValue(v: EnvironmentVariable): string {
  if (asText(v.current_value) !== '') return asText(v.current_value);
  if (asText(v.value) !== '') return asText(v.value);
  return asText(v.initial_value);
}

function addVariables(map: Record<string, string>, list: EnvironmentVariable[]): void {
  for (const v of list) {
    if (!v || v.enabled === false || typeof v.key !== 'string' || v.key === '') continue;
    map[v.key] = effectiveValue(v);
  }
}

/**
 * Names of variables whose values are secret: a name marked secret among the globals or in
 * the active environment is masked, whichever scope's value wins.
 */
export function secretNames(globals: EnvironmentVariable[], active: EnvironmentVariable[]): Set<string> {
  const out = new Set<string>();
  for (const v of [...globals, ...active]) if (v && v.is_secret === true && typeof v.key === 'string') out.add(v.key);
  return out;
}

/** Sets one variable in a copy of the list: the first exact key match, else appended. */
export function setVariable(list: EnvironmentVariable[], key: string, value: string): EnvironmentVariable[] {
  const out = list.slice();
  const i = out.findIndex((v) => v && v.key === key);
  if (i >= 0) out[i] = { ...out[i], value, current_value: value, enabled: true };
  else out.push({ key, value, enabled: true, is_secret: false });
  return out;
}

export const useEnvironmentStore = create<EnvironmentState>()((set, get) => ({
  environments: [],
  globals: readGlobals(),
  activeEnvironmentId: null,

  loadEnvironments: async (workspaceId = DEFAULT_WORKSPACE_ID) => {
    try {
      const environments = await EngineApi.getEnvironments(workspaceId);
      const active = environments.find((e) => e.is_active === 1);
      set({ environments, globals: readGlobals(), activeEnvironmentId: active ? active.id : null });
    } catch {
      set({ environments: [] });
    }
  },

  setActiveEnvironment: async (id) => {
    if (id) {
      await EngineApi.activateEnvironment(id, DEFAULT_WORKSPACE_ID);
    } else {
      const { activeEnvironmentId, environments } = get();
      const current = environments.find((e) => e.id === activeEnvironmentId);
      if (current) {
        await EngineApi.saveEnvironment({
          id: current.id,
          workspace_id: current.workspace_id,
          name: current.name,
          variables: current.variables,
          is_active: 0,
        });
      }
    }
    set({ activeEnvironmentId: id });
    await get().loadEnvironments(DEFAULT_WORKSPACE_ID);
  },

  saveEnvironment: async (environment) => {
    await EngineApi.saveEnvironment(environment);
    await get().loadEnvironments(environment.workspace_id || DEFAULT_WORKSPACE_ID);
  },

  deleteEnvironment: async (id) => {
    await EngineApi.deleteEnvironment(id);
    await get().loadEnvironments();
  },

  saveGlobals: (list) => {
    writeJson(KEYS.globalVariables, list);
    set({ globals: list });
  },

  getInterpolatedVariables: () => {
    const { globals, environments, activeEnvironmentId } = get();
    const map: Record<string, string> = {};
    addVariables(map, globals);
    const active = environments.find((e) => e.id === activeEnvironmentId);
    if (active) addVariables(map, parseVariables(active.variables) ?? []);
    return map;
  },

  getActiveVariables: () => {
    const { environments, activeEnvironmentId } = get();
    const active = environments.find((e) => e.id === activeEnvironmentId);
    return active ? (parseVariables(active.variables) ?? []) : [];
  },

  getGlobalVariables: () => get().globals,

  updateVariable: async (key, value) => {
    const { environments, activeEnvironmentId } = get();
    const active = environments.find((e) => e.id === activeEnvironmentId);
    if (!active) return;
    const list = setVariable(parseVariables(active.variables) ?? [], key, value);
    await get().saveEnvironment({
      id: active.id,
      workspace_id: active.workspace_id,
      name: active.name,
      variables: JSON.stringify(list),
      is_active: active.is_active,
    });
  },

  updateGlobalVariable: (key, value) => {
    get().saveGlobals(setVariable(get().globals, key, value));
  },
}));
