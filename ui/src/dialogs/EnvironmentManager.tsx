import { Modal } from '../components/Modal';

export interface EnvironmentManagerProps {
  isOpen: boolean;
  onClose: () => void;
  initialEnvId?: string | null;
}

// Placeholder until this dialog lands.
export function EnvironmentManager({ isOpen, onClose }: EnvironmentManagerProps) {
  return <Modal isOpen={isOpen} onClose={onClose} title="Manage Environments & Variables" testId="dialog-environments" />;
}
